"""A small client of Chromium's DevTools protocol over --remote-debugging-pipe: commands go to the
browser on its fd 3 and replies and events come back on its fd 4, each a JSON text ended by NUL.
Needs nothing beyond Python's standard library. Its Browser offers what the page's tests and bench
ask of a browser, as tests/web/bidi.py does for Firefox."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time


class CdpError(Exception):
    pass


def find_chromium():
    """Debian's Chromium, or the one FLIPLAY_CHROMIUM names."""
    named = os.environ.get("FLIPLAY_CHROMIUM")
    if named:
        return named
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    raise CdpError("chromium is not installed (scripts/web installs it); FLIPLAY_CHROMIUM may name one")


class Browser:
    """A headless Chromium of its own, with a fresh profile, and one page in it; with
    reduced_motion, its pages prefer reduced motion. Without gpu it draws in software, the same on
    every machine; with it, it uses a GPU where the machine has one, as a user's browser does."""

    name = "chromium"

    def __init__(self, width=1024, height=768, reduced_motion=False, gpu=False):
        self.profile = tempfile.mkdtemp(prefix="fliplay-chromium-")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        args = [
            find_chromium(), "--headless", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (width, height),
            "--remote-debugging-pipe",
        ]
        if not gpu:
            args.append("--disable-gpu")
        # The sandbox needs an unprivileged user; as root Chromium refuses to start with it.
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args.append("about:blank")
        # The shell puts the pipe's ends on the fds the browser expects.
        shell = 'exec "$@" 3<&%d 4>&%d' % (to_browser_r, from_browser_w)
        self._log = open(os.path.join(self.profile, "chromium.log"), "wb")
        self.process = subprocess.Popen(["sh", "-c", shell, "sh"] + args, pass_fds=(to_browser_r, from_browser_w),
                                        stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._next_id = 0
        self._replies = {}
        self._events = []
        self._lock = threading.Condition()
        self._closed = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.session = None
        target = self.command("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.command("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.command("Page.enable")
        self.command("Runtime.enable")
        self.command("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                     mobile=False)
        if reduced_motion:
            self.command("Emulation.setEmulatedMedia",
                         features=[{"name": "prefers-reduced-motion", "value": "reduce"}])

    def _read(self):
        buffer = b""
        while True:
            chunk = os.read(self._from_browser, 65536)
            if not chunk:
                break
            buffer += chunk
            while b"\0" in buffer:
                text, buffer = buffer.split(b"\0", 1)
                message = json.loads(text)
                with self._lock:
                    if "id" in message:
                        self._replies[message["id"]] = message
                    else:
                        self._events.append(message)
                    self._lock.notify_all()
        with self._lock:
            self._closed = True
            self._lock.notify_all()

    def command(self, method, timeout=30, **params):
        with self._lock:
            self._next_id += 1
            id_ = self._next_id
        message = {"id": id_, "method": method, "params": params}
        if self.session and not method.startswith(("Target.", "Browser.")):
            message["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        with self._lock:
            while id_ not in self._replies:
                left = deadline - time.monotonic()
                if self._closed or left <= 0:
                    raise CdpError("no reply to %s" % method)
                self._lock.wait(left)
            reply = self._replies.pop(id_)
        if "error" in reply:
            raise CdpError("%s: %s" % (method, reply["error"].get("message")))
        return reply.get("result", {})

    def events(self, method):
        with self._lock:
            return [e["params"] for e in self._events if e.get("method") == method]

    def navigate(self, url):
        self.command("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete'", what="the page to load")

    def add_script_on_new_document(self, source):
        self.command("Page.addScriptToEvaluateOnNewDocument", source=source)

    def set_files(self, selector_expression, paths):
        """Gives a file input (found by a JavaScript expression) these files, as a user choosing them."""
        found = self.command("Runtime.evaluate", expression=selector_expression)["result"]
        if "objectId" not in found:
            raise CdpError("no element for %s" % selector_expression)
        self.command("DOM.setFileInputFiles", objectId=found["objectId"], files=paths)

    # A key's code, key value and Windows virtual-key code, by the names the tests use.
    KEYS = {"Escape": ("Escape", "Escape", 27), "Control": ("ControlLeft", "Control", 17),
            "Pause": ("Pause", "Pause", 19), "Space": ("Space", " ", 32)}
    CTRL = 2  # the protocol's modifier bit for Ctrl

    def key(self, name, down, ctrl=False):
        code, key_name, vk = self.KEYS[name]
        self.command("Input.dispatchKeyEvent", type="keyDown" if down else "keyUp", code=code, key=key_name,
                     windowsVirtualKeyCode=vk, nativeVirtualKeyCode=vk, modifiers=self.CTRL if ctrl else 0)

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.command("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def screenshot_png(self, x, y, width, height):
        shot = self.command("Page.captureScreenshot", format="png",
                            clip={"x": x, "y": y, "width": width, "height": height, "scale": 1})
        return base64.b64decode(shot["data"])

    def evaluate(self, expression):
        result = self.command("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise CdpError("%s: %s" % (expression, result["exceptionDetails"].get("text")))
        return result["result"].get("value")

    def wait_for(self, expression, timeout=30, what=None):
        """Polls a JavaScript expression until it is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise CdpError("timed out waiting for %s" % (what or expression))
            time.sleep(0.05)

    def close(self):
        try:
            self.command("Browser.close", timeout=5)
        except CdpError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._reader.join(timeout=5)
        os.close(self._to_browser)
        os.close(self._from_browser)
        self._log.close()
        shutil.rmtree(self.profile, ignore_errors=True)
