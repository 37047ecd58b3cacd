#!/usr/bin/env python3
"""Browser tests of the web page: Debian's Chromium, headless, plays the built page from a local
server and is driven over its DevTools protocol; the checks read the canvas's state attributes
(data-mode, data-frames, data-exit), the #console text and a screenshot.

Usage: page_test.py PAGE MAKE_PAGE_FILES FLIPLAY CASE
  PAGE             the built page (scripts/web's build-web)
  MAKE_PAGE_FILES  the tool that writes the test animations, with our writer
  FLIPLAY          the native player, which the page's frame count is checked against
  CASE             one of the cases below
"""
import base64
import functools
import http.server
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

PAGE_FILES = ["index.html", "page.css", "page.js", "fliplay.js", "fliplay.wasm", "DEMO.FLI"]
ATTRIBUTE = "document.getElementById('screen').dataset.%s"
CONSOLE = "document.getElementById('console').textContent"


class Fail(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Fail(message)


class Server:
    """The page and the test files on 127.0.0.1, at a free port, from a folder of their own."""

    def __init__(self, page, files):
        self.root = tempfile.mkdtemp(prefix="fliplay-page-")
        for name in PAGE_FILES:
            shutil.copy(os.path.join(page, name), self.root)
        for name in os.listdir(files):
            shutil.copy(os.path.join(files, name), self.root)

        class Quiet(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}

            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=self.root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.base = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, **params):
        query = urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
        return self.base + "index.html" + ("?" + query if query else "")

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        shutil.rmtree(self.root, ignore_errors=True)


def open_page(browser, url):
    browser.command("Page.navigate", url=url)
    browser.wait_for("document.readyState === 'complete' && typeof Page === 'object'", what="the page to load")


def attribute(browser, name):
    return browser.evaluate(ATTRIBUTE % name)


def wait_exit(browser, timeout=30):
    return int(browser.wait_for(ATTRIBUTE % "exit", timeout, what="the player to end"))


def wait_frames(browser, count, timeout=30):
    browser.wait_for("Number(%s) >= %d" % (ATTRIBUTE % "frames", count), timeout, what="%d frames" % count)


def native_frames(fliplay, files, args):
    """The frames the native player presents for this run (headless, virtual clock)."""
    with tempfile.TemporaryDirectory() as work:
        trace = os.path.join(work, "trace.jsonl")
        subprocess.run([fliplay, "--display=none", "--trace=" + trace] + args, cwd=files, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        with open(trace) as f:
            return sum(1 for line in f if json.loads(line)["event"] == "frame")


def key(browser, code, key_name, vk, down, modifiers=0):
    browser.command("Input.dispatchKeyEvent", type="keyDown" if down else "keyUp", code=code, key=key_name,
                    windowsVirtualKeyCode=vk, nativeVirtualKeyCode=vk, modifiers=modifiers)


# --- The cases ---------------------------------------------------------------------------------

def demo_plays_by_itself(ctx):
    open_page(ctx.browser, ctx.server.url())
    wait_frames(ctx.browser, 5)
    check(attribute(ctx.browser, "mode") == "19", "the demo is not in mode 13h")
    frames = int(attribute(ctx.browser, "frames"))
    wait_frames(ctx.browser, frames + 5)
    check(attribute(ctx.browser, "exit") is None, "the demo ended by itself")
    first = ctx.browser.evaluate("Page.firstFrameMs()")
    print("first frame %.0f ms after the page's start" % first)


def file_plays_its_frames_with_keys(ctx):
    keys = "f3:esc"
    expected = native_frames(ctx.fliplay, ctx.files, ["--clock=virtual", "--keys=" + keys, "SMALL.FLI"])
    open_page(ctx.browser, ctx.server.url(file="SMALL.FLI", keys=keys, clock="virtual"))
    status = wait_exit(ctx.browser)
    check(status == 0, "exit status %d, not 0" % status)
    frames = int(attribute(ctx.browser, "frames"))
    check(frames == expected, "%d frames presented, the native player presents %d" % (frames, expected))
    check(frames >= 3, "playback ended before the key's frame (%d frames)" % frames)
    check(attribute(ctx.browser, "mode") == "3", "text mode not restored")


def typed_key_ends_playback(ctx):
    open_page(ctx.browser, ctx.server.url(file="SMALL.FLI"))
    wait_frames(ctx.browser, 2)
    check(attribute(ctx.browser, "exit") is None, "ended before a key")
    key(ctx.browser, "Escape", "Escape", 27, True)
    key(ctx.browser, "Escape", "Escape", 27, False)
    status = wait_exit(ctx.browser)
    check(status == 0, "exit status %d after Esc, not 0" % status)
    check(attribute(ctx.browser, "mode") == "3", "text mode not restored")


def ctrl_break_ends_with_255(ctx):
    open_page(ctx.browser, ctx.server.url(file="SMALL.FLI"))
    wait_frames(ctx.browser, 2)
    ctrl = 2  # the protocol's modifier bit for Ctrl
    key(ctx.browser, "ControlLeft", "Control", 17, True, ctrl)
    key(ctx.browser, "Pause", "Pause", 19, True, ctrl)
    key(ctx.browser, "Pause", "Pause", 19, False, ctrl)
    key(ctx.browser, "ControlLeft", "Control", 17, False)
    status = wait_exit(ctx.browser)
    check(status == 255, "exit status %d after Ctrl-Break, not 255" % status)
    check("^C" in ctx.browser.evaluate(CONSOLE), "no ^C on the text screen")


def not_fli_file_is_refused(ctx):
    open_page(ctx.browser, ctx.server.url(file="not an animation.txt"))
    status = wait_exit(ctx.browser)
    check(status == 0, "exit status %d, not 0" % status)
    text = ctx.browser.evaluate(CONSOLE)
    message = "Hey Dude !!! 'NOTANA~1.TXT' is not a .FLI file ."
    check(message in text, "#console shows %r, not %r" % (text, message))
    check(attribute(ctx.browser, "mode") == "3", "the message is not on the text screen")


def open_with_button(browser, path):
    document = browser.command("DOM.getDocument")["root"]["nodeId"]
    node = browser.command("DOM.querySelector", nodeId=document, selector="#open")["nodeId"]
    browser.command("DOM.setFileInputFiles", nodeId=node, files=[path])


def drop_on_page(browser, path):
    data = {"items": [], "files": [path], "dragOperationsMask": 1}
    for event in ("dragEnter", "dragOver", "drop"):
        browser.command("Input.dispatchDragEvent", type=event, x=500, y=400, data=data)


def replace_the_demo(ctx, give):
    """A file given while the demo plays stops the demo and plays under its DOS short name."""
    open_page(ctx.browser, ctx.server.url())
    wait_frames(ctx.browser, 2)
    give(ctx.browser, os.path.join(ctx.files, "not an animation.txt"))
    ctx.browser.wait_for("%s.includes(\"'NOTANA~1.TXT' is not a .FLI file\")" % CONSOLE, what="the new file's message")
    check(wait_exit(ctx.browser) == 0, "the new file's run did not end with 0")


def opened_file_replaces_the_demo(ctx):
    replace_the_demo(ctx, open_with_button)


def dropped_file_replaces_the_demo(ctx):
    replace_the_demo(ctx, drop_on_page)


def short_names_follow_dos(ctx):
    open_page(ctx.browser, ctx.server.url())
    wait_frames(ctx.browser, 1)  # the module has started: it forms the names
    cases = [
        ("DEMO.FLI", "DEMO.FLI"),               # a DOS name stays as it is
        ("small.fli", "small.fli"),             # DOS finds it in any case
        ("noext", "noext"),
        ("Die Bar Sequence.fli", "DIEBAR~1.FLI"),
        ("a.b.c.fli", "ABC~1.FLI"),             # the last dot starts the extension
        ("page.html", "PAGE~1.HTM"),            # an extension of four characters
        ("longername.fli", "LONGER~1.FLI"),
        ("+++.fli", "FILE~1.FLI"),              # nothing of the name is left
    ]
    for name, want in cases:
        got = ctx.browser.evaluate("Page.dosName(%s)" % json.dumps(name))
        check(got == want, "%r gets the DOS name %r, not %r" % (name, got, want))


def bad_keys_are_refused(ctx):
    open_page(ctx.browser, ctx.server.url(file="SMALL.FLI", keys="f1:nokey"))
    status = wait_exit(ctx.browser)
    check(status == 64, "exit status %d, not 64" % status)
    text = ctx.browser.evaluate(CONSOLE)
    check("keys: 'nokey' is not a key name" in text, "#console shows %r" % text)
    check(attribute(ctx.browser, "frames") == "0", "the player ran")


def cut_file_stops_with_runtime_error(ctx):
    open_page(ctx.browser, ctx.server.url(file="CUT.FLI", args="-D"))
    status = wait_exit(ctx.browser)
    check(status == 100, "exit status %d, not 100" % status)
    text = ctx.browser.evaluate(CONSOLE)
    check("Runtime error 100 at " in text, "#console shows %r" % text)
    check(attribute(ctx.browser, "mode") == "19", "the stop left mode 13h")


def screenshot_shows_the_colours_at_4_3(ctx):
    try:
        from PIL import Image
    except ImportError:
        raise Fail("python3-pil is not installed (scripts/install-deps installs it)")
    with open(os.path.join(ctx.files, "SMALL.json")) as f:
        quadrants = json.load(f)["quadrants"]
    open_page(ctx.browser, ctx.server.url(file="SMALL.FLI"))
    wait_frames(ctx.browser, 2)
    rect = ctx.browser.evaluate("(() => { const r = document.getElementById('screen').getBoundingClientRect();"
                                " const s = document.getElementById('stage').getBoundingClientRect();"
                                " return [r.x, r.y, r.width, r.height, s.width, s.height]; })()")
    x, y, width, height, stage_width, stage_height = rect
    check(abs(width * 3 - height * 4) <= 4, "the canvas is %.1f x %.1f, not 4:3" % (width, height))
    check(abs(width - stage_width) < 1 or abs(height - stage_height) < 1,
          "the canvas (%.0f x %.0f) does not fill the window (%.0f x %.0f)" % (width, height, stage_width, stage_height))
    shot = ctx.browser.command("Page.captureScreenshot", format="png",
                               clip={"x": x, "y": y, "width": width, "height": height, "scale": 1})
    image = Image.open(io.BytesIO(base64.b64decode(shot["data"]))).convert("RGB")
    sx, sy = image.width / 320, image.height / 200
    widen = lambda v: (v << 2) | (v >> 4)
    for q in quadrants:
        want = tuple(widen(v) for v in q["dac"])
        got = image.getpixel((int(q["x"] * sx), int(q["y"] * sy)))
        check(got == want, "pixel (%d, %d) shows %s, the animation has %s" % (q["x"], q["y"], got, want))
    # Sharp scaling: across the border of two quadrants only their two colours appear (the
    # outermost columns may be shared with the page's background where the layout has fractions).
    row = int(quadrants[0]["y"] * sy)
    left, right = (tuple(widen(v) for v in q["dac"]) for q in quadrants[:2])
    strays = [(px, image.getpixel((px, row))) for px in range(1, image.width - 1)
              if image.getpixel((px, row)) not in (left, right)]
    check(not strays, "the scaled picture blends colours: %s" % strays[:4])


CASES = {f.__name__: f for f in [
    demo_plays_by_itself, file_plays_its_frames_with_keys, typed_key_ends_playback, ctrl_break_ends_with_255,
    not_fli_file_is_refused, opened_file_replaces_the_demo, dropped_file_replaces_the_demo,
    short_names_follow_dos, bad_keys_are_refused, cut_file_stops_with_runtime_error,
    screenshot_shows_the_colours_at_4_3,
]}


class Context:
    pass


def main():
    if len(sys.argv) != 5 or sys.argv[4] not in CASES:
        print(__doc__ + "\ncases: " + ", ".join(CASES), file=sys.stderr)
        return 2
    page, make_page_files, fliplay, case = sys.argv[1:]
    missing = [name for name in PAGE_FILES if not os.path.isfile(os.path.join(page, name))]
    if missing:
        print("FAIL: the page in %s lacks %s (scripts/web builds it)" % (page, ", ".join(missing)))
        return 1
    with tempfile.TemporaryDirectory(prefix="fliplay-files-") as files:
        subprocess.run([make_page_files, files], check=True)
        return run_case(page, files, os.path.abspath(fliplay), case)


def run_case(page, files, fliplay, case):
    ctx = Context()
    ctx.files = files
    ctx.fliplay = fliplay
    ctx.server = Server(page, files)
    try:
        ctx.browser = cdp.Browser()
    except cdp.CdpError as e:
        ctx.server.close()
        print("FAIL: %s" % e)
        return 1
    try:
        CASES[case](ctx)
        print("ok: %s" % case)
        return 0
    except (Fail, cdp.CdpError) as e:
        print("FAIL: %s: %s" % (case, e))
        notes = ctx.browser.evaluate("document.getElementById('status').textContent + ' | ' + %s" % CONSOLE)
        print("page: %s" % notes)
        return 1
    finally:
        ctx.browser.close()
        ctx.server.close()


if __name__ == "__main__":
    sys.exit(main())
