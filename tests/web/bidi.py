"""A small client of Firefox's WebDriver BiDi remote protocol: Debian's firefox-esr, headless, with a
fresh profile, driven over a WebSocket (Debian's python3-websockets). It offers what the page's
tests and bench ask of a browser, as tests/web/cdp.py does for Chromium: navigate, evaluate,
wait_for, keys, files for an input, a screenshot."""
import asyncio
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time


class BidiError(Exception):
    pass


def find_firefox():
    """Debian's Firefox ESR, or the one FLIPLAY_FIREFOX names."""
    named = os.environ.get("FLIPLAY_FIREFOX")
    if named:
        return named
    for name in ("firefox-esr", "firefox"):
        path = shutil.which(name)
        if path:
            return path
    raise BidiError("firefox-esr is not installed (scripts/install-deps installs it); FLIPLAY_FIREFOX may name one")


def _websockets():
    try:
        import websockets  # noqa: F401
        import websockets.client
        return websockets.client
    except ImportError:
        raise BidiError("python3-websockets is not installed (scripts/install-deps installs it)")


class Browser:
    """A headless Firefox of its own, with a fresh profile, and its first tab."""

    name = "firefox"

    def __init__(self, width=1024, height=768, reduced_motion=False):
        client = _websockets()
        self.profile = tempfile.mkdtemp(prefix="fliplay-firefox-")
        settings = {
            "browser.shell.checkDefaultBrowser": False,
            "datareporting.policy.dataSubmissionEnabled": False,
            "toolkit.telemetry.reportingpolicy.firstRun": False,
            "browser.startup.homepage_override.mstone": "ignore",
            # Let a page opened from the disk read the files a test gives it.
            "security.fileuri.strict_origin_policy": False,
        }
        if reduced_motion:
            settings["ui.prefersReducedMotion"] = 1
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for key, value in settings.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(key), json.dumps(value)))
        self._log = open(os.path.join(self.profile, "firefox.log"), "w+")
        env = dict(os.environ, MOZ_HEADLESS_WIDTH=str(width), MOZ_HEADLESS_HEIGHT=str(height))
        self.process = subprocess.Popen(
            [find_firefox(), "--headless", "--no-remote", "--profile", self.profile,
             "--remote-debugging-port=0", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log, env=env)
        url = self._wait_for_url()
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()
        self._next_id = 0
        self._pending = {}
        self._events = []
        async def connect():
            return await client.connect(url + "/session", max_size=None, ping_interval=None)
        self._socket = self._run(connect())
        self._reader = asyncio.run_coroutine_threadsafe(self._read(), self._loop)
        self.command("session.new", capabilities={})
        self.context = self.command("browsingContext.getTree")["contexts"][0]["context"]
        self.command("browsingContext.setViewport", context=self.context,
                     viewport={"width": width, "height": height})
        self.command("session.subscribe", events=["log.entryAdded"])

    def _wait_for_url(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self._log.seek(0)
            found = re.search(r"WebDriver BiDi listening on (ws://\S+)", self._log.read())
            if found:
                return found.group(1)
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        self._end_process()
        raise BidiError("firefox did not open its remote protocol")

    def _run(self, coroutine, timeout=60):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(timeout)

    async def _read(self):
        try:
            async for text in self._socket:
                message = json.loads(text)
                if "id" in message and message["id"] in self._pending:
                    self._pending.pop(message["id"]).set_result(message)
                elif message.get("type") == "event":
                    self._events.append(message)
        except Exception:  # the connection closed: every command still waiting fails
            pass
        for future in self._pending.values():
            future.set_exception(BidiError("the browser closed the connection"))
        self._pending.clear()

    async def _send(self, method, params):
        self._next_id += 1
        id_ = self._next_id
        future = self._loop.create_future()
        self._pending[id_] = future
        await self._socket.send(json.dumps({"id": id_, "method": method, "params": params}))
        return await future

    def command(self, method, timeout=30, **params):
        try:
            reply = self._run(self._send(method, params), timeout)
        except BidiError:
            raise
        except Exception as e:
            raise BidiError("no reply to %s (%s)" % (method, e or type(e).__name__))
        if reply.get("type") == "error" or "error" in reply:
            raise BidiError("%s: %s %s" % (method, reply.get("error"), reply.get("message", "")))
        return reply.get("result", {})

    def events(self, method):
        return [e["params"] for e in self._events if e.get("method") == method]

    def navigate(self, url):
        self.command("browsingContext.navigate", timeout=60, context=self.context, url=url, wait="complete")

    def add_script_on_new_document(self, source):
        self.command("script.addPreloadScript", functionDeclaration="() => { %s }" % source)

    def evaluate(self, expression):
        result = self.command("script.evaluate", expression=expression, target={"context": self.context},
                              awaitPromise=True, resultOwnership="none")
        if result.get("type") == "exception":
            details = result.get("exceptionDetails", {})
            raise BidiError("%s: %s" % (expression, details.get("text")))
        return _value(result["result"])

    def wait_for(self, expression, timeout=30, what=None):
        """Polls a JavaScript expression until it is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise BidiError("timed out waiting for %s" % (what or expression))
            time.sleep(0.05)

    def _element(self, expression):
        result = self.command("script.evaluate", expression=expression, target={"context": self.context},
                              awaitPromise=False, resultOwnership="root")
        if result.get("type") == "exception" or "sharedId" not in result.get("result", {}):
            raise BidiError("no element for %s" % expression)
        return {"sharedId": result["result"]["sharedId"]}

    def set_files(self, selector_expression, paths):
        """Gives a file input (found by a JavaScript expression) these files, as a user choosing them."""
        self.command("input.setFiles", context=self.context, element=self._element(selector_expression), files=paths)

    # WebDriver's key values, by the names the tests use.
    KEYS = {"Escape": "\uE00C", "Control": "\uE009", "Pause": "\uE00B", "Space": " "}

    def key(self, name, down, ctrl=False):
        """A key press or release; Ctrl is held by its own press, as a user holds it."""
        self.command("input.performActions", context=self.context, actions=[
            {"type": "key", "id": "keyboard",
             "actions": [{"type": "keyDown" if down else "keyUp", "value": self.KEYS[name]}]}])

    def click(self, x, y):
        self.command("input.performActions", context=self.context, actions=[
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "x": int(x), "y": int(y)},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}])

    def screenshot_png(self, x, y, width, height):
        import base64
        shot = self.command("browsingContext.captureScreenshot", context=self.context,
                            clip={"type": "box", "x": x, "y": y, "width": width, "height": height})
        return base64.b64decode(shot["data"])

    def _end_process(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def close(self):
        try:
            self.command("session.end", timeout=5)
        except BidiError:
            pass
        try:
            self._run(self._socket.close(), timeout=5)
        except Exception:
            pass
        self._end_process()
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(timeout=5)
        self._log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


def _value(remote):
    """A BiDi remote value as a Python value (primitives, arrays and plain objects)."""
    kind = remote.get("type")
    if kind in ("undefined", "null"):
        return None
    if kind in ("string", "boolean"):
        return remote["value"]
    if kind == "number":
        v = remote["value"]
        if isinstance(v, str):
            return {"NaN": float("nan"), "-0": 0.0, "Infinity": float("inf"), "-Infinity": float("-inf")}[v]
        return v
    if kind == "array":
        return [_value(v) for v in remote.get("value", [])]
    if kind == "object":
        return {(k if isinstance(k, str) else _value(k)): _value(v) for k, v in remote.get("value", [])}
    return remote.get("value")
