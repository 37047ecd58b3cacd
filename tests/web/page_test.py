#!/usr/bin/env python3
"""Browser tests of the web page and its <fli-player> element: Debian's Chromium (over its DevTools
protocol, tests/web/cdp.py) or Firefox ESR (over WebDriver BiDi, tests/web/bidi.py), headless,
play the built page from a local server, or fliplay.html from the disk. The checks read the
player's properties (frames, mode, exitStatus, message, emulatedTime, paused, screenText), the
events it sends, the page's playlist and a screenshot.

Usage: page_test.py PAGE MAKE_PAGE_FILES FLIPLAY FLIMAKE BROWSER CASE
  PAGE             the built page (scripts/web's build-web)
  MAKE_PAGE_FILES  the tool that writes the test animations, with our writers
  FLIPLAY          the native player, which the page's frame count is checked against
  FLIMAKE          the native converter, which the page's conversion of an FLC is checked against
  BROWSER          chromium or firefox
  CASE             one of the cases below
"""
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
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bidi  # noqa: E402
import cdp  # noqa: E402

PAGE_FILES = ["index.html", "embed.html", "page.css", "page.js", "fliplay-player.js", "fliplay.wasm", "DEMO.FLI",
              "fliplay.html"]
PLAYER = "document.querySelector('fli-player')"
UNIT_MS = 256 * 1000 / 1_193_182  # one ClockTime unit
BROWSERS = {"chromium": cdp.Browser, "firefox": bidi.Browser}
ERRORS = (cdp.CdpError, bidi.BidiError)

# Each test page records the players' events: window.events[player id] = {frames: [[frame, time]],
# ended: detail}.
EVENT_LOG = """<script>
window.events = {};
const log = (e) => (window.events[e.target.id || 'player'] ??= { frames: [], ended: null });
document.addEventListener('frame', (e) => log(e).frames.push([e.detail.frame, e.detail.time]));
document.addEventListener('ended', (e) => { log(e).ended = e.detail; });
</script>
"""


class Fail(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Fail(message)


class Server:
    """The page, the test files and the tests' own pages on 127.0.0.1, at a free port."""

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

    def url(self, page="index.html", **params):
        query = urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
        return self.base + page + ("?" + query if query else "")

    def page(self, name, body):
        """A page of the test's own: the player's script, the event log and this body."""
        with open(os.path.join(self.root, name), "w") as f:
            f.write("<!doctype html><meta charset='utf-8'><body>%s<script src='fliplay-player.js'></script>%s</body>"
                    % (EVENT_LOG, body))
        return self.base + name

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        shutil.rmtree(self.root, ignore_errors=True)


def player(id_=None):
    return "document.getElementById(%s)" % json.dumps(id_) if id_ else PLAYER


def prop(browser, name, id_=None):
    return browser.evaluate("%s.%s" % (player(id_), name))


def open_page(browser, url):
    browser.navigate(url)
    browser.wait_for("typeof customElements.get('fli-player') === 'function'", what="the player's script")


def wait_exit(browser, id_=None, timeout=30):
    return int(browser.wait_for("(s => s === null ? false : String(s))(%s.exitStatus)" % player(id_), timeout,
                                what="the player to end"))


def wait_frames(browser, count, id_=None, timeout=30):
    browser.wait_for("%s.frames >= %d" % (player(id_), count), timeout, what="%d frames" % count)


def ended(browser, id_="player"):
    return browser.evaluate("window.events[%s] && window.events[%s].ended" % (json.dumps(id_), json.dumps(id_)))


def native_frames(fliplay, files, args):
    """The frames the native player presents for this run (headless, virtual clock)."""
    return len(native_frame_times(fliplay, files, args))


def native_frame_times(fliplay, files, args):
    """The emulated milliseconds at each frame the native player presents (headless)."""
    with tempfile.TemporaryDirectory() as work:
        trace = os.path.join(work, "trace.jsonl")
        subprocess.run([fliplay, "--display=none", "--trace=" + trace] + args, cwd=files,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        with open(trace) as f:
            return [event["t"] * UNIT_MS for event in map(json.loads, f) if event["event"] == "frame"]


def flimake_from(ctx, name, *options):
    """`flimake --from` on a test file: the FLI's name in the files' folder (or None), the
    converter's lines on standard error without its `flimake: NAME: ` prefix."""
    out = "FROM-" + os.path.splitext(name)[0][:3] + ".FLI"
    run = subprocess.run([ctx.flimake] + list(options) + ["--from=" + name, out], cwd=ctx.files,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=60)
    if run.returncode == 0:
        shutil.copy(os.path.join(ctx.files, out), ctx.server.root)
    prefix = "flimake: %s: " % name
    lines = [line[len(prefix):] if line.startswith(prefix) else line for line in run.stderr.splitlines()]
    return (out if run.returncode == 0 else None), lines


def canvas_colours(browser, points, id_=None):
    """The canvas's colours at these picture points while it shows mode 13h (None otherwise)."""
    return browser.evaluate(
        "((p, points) => { const c = p.shadowRoot.getElementById('screen'); if (c.width !== 320) return null;"
        " const d = c.getContext('2d').getImageData(0, 0, 320, 200).data;"
        " return points.map(([x, y]) => [d[(y * 320 + x) * 4], d[(y * 320 + x) * 4 + 1], d[(y * 320 + x) * 4 + 2]]); })"
        "(%s, %s)" % (player(id_), json.dumps(points)))


def wait_colours(browser, points, want, id_=None, timeout=10):
    """The canvas's colours at the points once they are `want`, or as they stand at the timeout."""
    deadline = time.time() + timeout
    while True:
        got = canvas_colours(browser, points, id_)
        if got == want or time.time() > deadline:
            return got
        time.sleep(0.05)


def widen(dac):
    return [(v << 2) | (v >> 4) for v in dac]


def tap(browser, name, ctrl=False):
    browser.key(name, True, ctrl)
    browser.key(name, False, ctrl)


def rect(browser, expression):
    return browser.evaluate("(r => [r.x, r.y, r.width, r.height])((%s).getBoundingClientRect())" % expression)


REFUSAL = "Hey Dude !!! 'NOTANA~1.TXT' is not a .FLI file ."


# --- The page ----------------------------------------------------------------------------------

def demo_plays_by_itself(ctx):
    open_page(ctx.browser, ctx.server.url())
    wait_frames(ctx.browser, 5)
    check(prop(ctx.browser, "mode") == 19, "the demo is not in mode 13h")
    frames = prop(ctx.browser, "frames")
    wait_frames(ctx.browser, frames + 5)
    check(prop(ctx.browser, "exitStatus") is None, "the demo ended by itself")


def file_plays_its_frames_with_keys(ctx):
    keys = "f3:esc"
    expected = native_frames(ctx.fliplay, ctx.files, ["--clock=virtual", "--keys=" + keys, "SMALL.FLI"])
    open_page(ctx.browser, ctx.server.url(file="SMALL.FLI", keys=keys, clock="virtual"))
    status = wait_exit(ctx.browser)
    check(status == 0, "exit status %d, not 0" % status)
    frames = prop(ctx.browser, "frames")
    check(frames == expected, "%d frames presented, the native player presents %d" % (frames, expected))
    check(frames >= 3, "playback ended before the key's frame (%d frames)" % frames)
    check(prop(ctx.browser, "mode") == 3, "text mode not restored")


def typed_key_ends_playback(ctx):
    open_page(ctx.browser, ctx.server.url(file="SMALL.FLI"))
    wait_frames(ctx.browser, 2)
    check(prop(ctx.browser, "exitStatus") is None, "ended before a key")
    tap(ctx.browser, "Escape")
    status = wait_exit(ctx.browser)
    check(status == 0, "exit status %d after Esc, not 0" % status)
    check(prop(ctx.browser, "mode") == 3, "text mode not restored")


def ctrl_break_ends_with_255(ctx):
    open_page(ctx.browser, ctx.server.url(file="SMALL.FLI"))
    wait_frames(ctx.browser, 2)
    ctx.browser.key("Control", True, True)
    tap(ctx.browser, "Pause", ctrl=True)
    ctx.browser.key("Control", False)
    status = wait_exit(ctx.browser)
    check(status == 255, "exit status %d after Ctrl-Break, not 255" % status)
    check("^C" in prop(ctx.browser, "screenText"), "no ^C on the text screen")


def not_fli_file_is_refused(ctx):
    open_page(ctx.browser, ctx.server.url(file="not an animation.txt"))
    status = wait_exit(ctx.browser)
    check(status == 0, "exit status %d, not 0" % status)
    text = prop(ctx.browser, "screenText")
    check(REFUSAL in text, "the text screen shows %r, not %r" % (text, REFUSAL))
    check(prop(ctx.browser, "mode") == 3, "the message is not on the text screen")
    # The page's status: the program's message and the host's line, as a terminal shows them.
    native = subprocess.run([ctx.fliplay, "--display=none", "not an animation.txt"], cwd=ctx.files, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, timeout=60).stderr.strip().splitlines()
    check(native and native[-1].startswith("fliplay: "), "the native player gives no host's line: %r" % native)
    said = ctx.browser.evaluate("document.getElementById('status').textContent")
    want = "%s %s (exit status 0)" % (REFUSAL, native[-1])
    check(said == want, "the status says %r, not %r" % (said, want))


def open_with_button(ctx, paths):
    ctx.browser.set_files("document.getElementById('open')", paths)


def drop_on_page(ctx, paths):
    data = {"items": [], "files": paths, "dragOperationsMask": 1}
    for event in ("dragEnter", "dragOver", "drop"):
        ctx.browser.command("Input.dispatchDragEvent", type=event, x=500, y=400, data=data)


def replace_the_demo(ctx, give):
    """A file given while the demo plays stops the demo and plays under its DOS short name."""
    open_page(ctx.browser, ctx.server.url())
    wait_frames(ctx.browser, 2)
    give(ctx, [os.path.join(ctx.files, "not an animation.txt")])
    ctx.browser.wait_for("%s.message.includes(\"'NOTANA~1.TXT' is not a .FLI file\")" % PLAYER,
                         what="the new file's message")
    check(wait_exit(ctx.browser) == 0, "the new file's run did not end with 0")


def opened_file_replaces_the_demo(ctx):
    replace_the_demo(ctx, open_with_button)


def dropped_file_replaces_the_demo(ctx):
    replace_the_demo(ctx, drop_on_page)


def playlist_plays_files_in_turn(ctx):
    """Files chosen together play one after the other; the list shows how each one ended."""
    open_page(ctx.browser, ctx.server.url())
    wait_frames(ctx.browser, 1)
    ctx.browser.evaluate("document.getElementById('args').value = '-D'")
    open_with_button(ctx, [os.path.join(ctx.files, name) for name in ("not an animation.txt", "CUT.FLI")])
    results = ctx.browser.wait_for(
        "(l => l.length === 2 && l.every(i => i.dataset.exit) && l.map(i => [i.dataset.exit, i.textContent]))"
        "(Array.from(document.querySelectorAll('#playlist li')))", what="both files' results")
    check(results[0][0] == "0" and REFUSAL in results[0][1], "the first entry shows %r" % results[0][1])
    check(results[1][0] == "100" and "Runtime error 100 at " in results[1][1], "the second entry shows %r" % results[1][1])
    check(ctx.browser.evaluate("!document.getElementById('playlist').hidden"), "the playlist is hidden")


def short_names_follow_dos(ctx):
    open_page(ctx.browser, ctx.server.url())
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
        got = ctx.browser.evaluate("%s.dosName(%s)" % (PLAYER, json.dumps(name)))
        check(got == want, "%r gets the DOS name %r, not %r" % (name, got, want))


def bad_keys_are_refused(ctx):
    open_page(ctx.browser, ctx.server.url(file="SMALL.FLI", keys="f1:nokey"))
    status = wait_exit(ctx.browser)
    check(status == 64, "exit status %d, not 64" % status)
    text = prop(ctx.browser, "screenText")
    check("keys: 'nokey' is not a key name" in text, "the player shows %r" % text)
    check(prop(ctx.browser, "frames") == 0, "the player ran")


def cut_file_stops_with_runtime_error(ctx):
    open_page(ctx.browser, ctx.server.url(file="CUT.FLI", args="-D"))
    status = wait_exit(ctx.browser)
    check(status == 100, "exit status %d, not 100" % status)
    text = prop(ctx.browser, "screenText")
    check("Runtime error 100 at " in text, "the player shows %r" % text)
    check(prop(ctx.browser, "mode") == 19, "the stop left mode 13h")


def screenshot_shows_the_colours_at_4_3(ctx):
    try:
        from PIL import Image
    except ImportError:
        raise Fail("python3-pil is not installed (scripts/install-deps installs it)")
    with open(os.path.join(ctx.files, "SMALL.json")) as f:
        quadrants = json.load(f)["quadrants"]
    open_page(ctx.browser, ctx.server.url(file="SMALL.FLI"))
    wait_frames(ctx.browser, 2)
    x, y, width, height = rect(ctx.browser, PLAYER + ".shadowRoot.getElementById('screen')")
    _, _, stage_width, stage_height = rect(ctx.browser, PLAYER + ".shadowRoot.getElementById('stage')")
    check(abs(width * 3 - height * 4) <= 4, "the canvas is %.1f x %.1f, not 4:3" % (width, height))
    check(abs(width - stage_width) < 1 or abs(height - stage_height) < 1,
          "the canvas (%.0f x %.0f) does not fill the player (%.0f x %.0f)" % (width, height, stage_width, stage_height))
    _, _, window_width, _ = rect(ctx.browser, "document.getElementById('stage')")
    check(stage_width > window_width - 2, "the player does not fill the window's width")
    image = Image.open(io.BytesIO(ctx.browser.screenshot_png(x, y, width, height))).convert("RGB")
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


def moved_square_leaves_no_trace(ctx):
    """A frame puts only the rectangle that changed on the canvas: after the square has moved
    along the band (and back to its start), the canvas shows the quadrants and one whole square,
    nothing of where it was before."""
    with open(os.path.join(ctx.files, "SMALL.json")) as f:
        quadrants = json.load(f)["quadrants"]
    # Each quadrant's colour by its cell of 160 x 100.
    colours = {(q["x"] // 160, q["y"] // 100): widen(q["dac"]) for q in quadrants}
    want = [[colours[(x, y)] for x in range(2)] for y in range(2)]
    open_page(ctx.browser, ctx.server.url(file="SMALL.FLI"))
    for frames in (4, 8):
        wait_frames(ctx.browser, frames)
        ctx.browser.evaluate(PLAYER + ".pause()")
        # Two animation frames: any draw the player had left for one has been made.
        ctx.browser.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        # The pixels that are not their quadrant's colour, as [x, y, r, g, b] (at most 400).
        odd = ctx.browser.evaluate(
            "((p, want) => { const c = p.shadowRoot.getElementById('screen'); if (c.width !== 320) return null;"
            " const d = c.getContext('2d').getImageData(0, 0, 320, 200).data; const odd = [];"
            " for (let y = 0; y < 200 && odd.length < 400; y++) for (let x = 0; x < 320; x++) {"
            "   const q = want[y >= 100 ? 1 : 0][x >= 160 ? 1 : 0], i = (y * 320 + x) * 4;"
            "   if (d[i] !== q[0] || d[i + 1] !== q[1] || d[i + 2] !== q[2]) odd.push([x, y, d[i], d[i + 1], d[i + 2]]); }"
            " return odd; })(%s, %s)" % (PLAYER, json.dumps(want)))
        check(odd is not None, "the canvas is not in mode 13h")
        white = [p for p in odd if p[2:] == [255, 255, 255]]
        others = [p for p in odd if p[2:] != [255, 255, 255]]
        check(not others, "after %d frames the canvas has pixels of neither a quadrant nor the square: %s"
              % (frames, others[:4]))
        left = min((p[0] for p in white), default=-1)
        square = sorted([left + dx, 2 + dy] for dx in range(10) for dy in range(10))
        check(left in range(20, 240, 40) and sorted(p[:2] for p in white) == square,
              "after %d frames the canvas shows white at %s..., not one square of 10 x 10 on the band"
              % (frames, [p[:2] for p in white][:6]))
        ctx.browser.evaluate(PLAYER + ".play()")


def embed_page_plays_its_parameters(ctx):
    expected = native_frames(ctx.fliplay, ctx.files, ["--clock=virtual", "--keys=f4:esc", "SMALL.FLI", "-S2"])
    open_page(ctx.browser, ctx.server.url("embed.html", file="SMALL.FLI", args="-S2", keys="f4:esc", clock="virtual"))
    check(wait_exit(ctx.browser) == 0, "the embedded player did not end with 0")
    frames = prop(ctx.browser, "frames")
    check(frames == expected, "%d frames presented, the native player presents %d" % (frames, expected))
    check(ctx.browser.evaluate("!document.getElementById('bar')"), "the embed page has the page's bar")


# --- The element ---------------------------------------------------------------------------------

def element_takes_its_attributes(ctx):
    """Each attribute as the native player's option: the frames of a run match the native ones."""
    cases = [
        # attributes, the native player's options, the exit status
        ('args="-S2" keys="f3:esc"', ["--keys=f3:esc", "SMALL.FLI", "-S2"], 0),
        ('passes="2"', ["--passes=2", "SMALL.FLI"], 0),
        ('keys="f2:ctrl-break"', ["--keys=f2:ctrl-break", "SMALL.FLI"], 255),
        ('keys="f1:nokey"', None, 64),
    ]
    body = "".join('<fli-player id="p%d" src="SMALL.FLI" clock="virtual" %s></fli-player>' % (i, attributes)
                   for i, (attributes, _, _) in enumerate(cases))
    body += '<fli-player id="idle" src="SMALL.FLI" autoplay="false" controls></fli-player>'
    open_page(ctx.browser, ctx.server.page("attributes.html", body))
    for i, (attributes, native, status) in enumerate(cases):
        got = wait_exit(ctx.browser, "p%d" % i)
        check(got == status, "%s: exit status %d, not %d" % (attributes, got, status))
        if native:
            want = native_frames(ctx.fliplay, ctx.files, ["--clock=virtual"] + native)
            frames = prop(ctx.browser, "frames", "p%d" % i)
            check(frames == want, "%s: %d frames, the native player presents %d" % (attributes, frames, want))
    host_line = ended(ctx.browser, "p3")["hostLine"]
    check("keys: 'nokey' is not a key name" in host_line, "the refused keys= gives the host's line %r" % host_line)
    # autoplay="false" waits for play(); controls shows the bar, its absence hides it.
    check(prop(ctx.browser, "frames", "idle") == 0, "autoplay=\"false\" played")
    bars = ctx.browser.evaluate("['idle', 'p0'].map(id => document.getElementById(id).shadowRoot"
                                ".getElementById('bar').hidden)")
    check(bars == [False, True], "the controls' bar shows as %s for controls / none" % bars)
    ctx.browser.evaluate("document.getElementById('idle').play()")
    wait_frames(ctx.browser, 2, "idle")


def two_players_at_their_own_speeds(ctx):
    """Two players on one page, each its own machine, each at its own speed in emulated time (on
    the virtual clock, where a frame takes its speed exactly, however busy the browser is)."""
    speeds = {"slow": 6, "fast": 2}
    body = ('<fli-player id="slow" src="SMALL.FLI" args="-S6" clock="virtual"></fli-player>'
            '<fli-player id="fast" src="not an animation.txt" clock="virtual"></fli-player>')
    open_page(ctx.browser, ctx.server.page("two.html", body))
    # The second player's first file is refused while the first plays on; then it plays another.
    check(wait_exit(ctx.browser, "fast") == 0, "the refused file did not end with 0")
    check(REFUSAL in prop(ctx.browser, "message", "fast"), "the second player's message is %r" % prop(ctx.browser, "message", "fast"))
    check(prop(ctx.browser, "exitStatus", "slow") is None, "the first player ended with the second one's file")
    ctx.browser.evaluate("(p => { p.setAttribute('args', '-S2'); p.setAttribute('src', 'SMALL.FLI'); })"
                         "(document.getElementById('fast'))")
    wait_frames(ctx.browser, 12, "fast")
    wait_frames(ctx.browser, 6, "slow")
    log = ctx.browser.evaluate("window.events")
    for id_, speed in speeds.items():
        frames = [f for f in log[id_]["frames"] if f[0] >= 2]
        check(len(frames) >= 3, "%s: %d frames" % (id_, len(frames)))
        mean = (frames[-1][1] - frames[0][1]) / (frames[-1][0] - frames[0][0])
        want = speed * 65 * UNIT_MS
        # A wait whose deadline is a tick's first unit ends one unit later.
        check(want - UNIT_MS / 4 <= mean <= want + UNIT_MS, "%s: %.2f ms of emulated time a frame, not %.2f" % (id_, mean, want))
    check(prop(ctx.browser, "exitStatus", "slow") is None and prop(ctx.browser, "exitStatus", "fast") is None,
          "a player ended by itself")


def refused_file_ends_with_its_message(ctx):
    open_page(ctx.browser, ctx.server.page("refused.html", '<fli-player id="player" src="not an animation.txt"></fli-player>'))
    check(wait_exit(ctx.browser) == 0, "the refused file did not end with 0")
    detail = ctx.browser.wait_for("window.events.player && window.events.player.ended", what="the ended event")
    check(detail["exitStatus"] == 0, "ended carries exit status %s" % detail["exitStatus"])
    check(detail["message"] == REFUSAL, "ended carries the message %r, not %r" % (detail["message"], REFUSAL))
    # The host's line after the program's message, as the native player writes it on standard error.
    native = subprocess.run([ctx.fliplay, "--display=none", "not an animation.txt"], cwd=ctx.files, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, timeout=60).stderr.strip().splitlines()
    check(native and detail["hostLine"] == native[-1],
          "ended carries the host's line %r, the native player's is %r" % (detail["hostLine"], native[-1:]))
    check(prop(ctx.browser, "message") == REFUSAL, "message is %r" % prop(ctx.browser, "message"))


# --- FLC files, converted in the page --------------------------------------------------------------

def flc_file_plays_converted(ctx):
    """An FLC is converted in the page as `flimake --from` converts it, then plays: the same frames
    at the same emulated times as the native player's of flimake's FLI, and the converter's notes."""
    fli, notes = flimake_from(ctx, "QUAD.FLC")
    check(fli, "flimake --from=QUAD.FLC failed: %s" % notes)
    want = native_frame_times(ctx.fliplay, ctx.files, ["--clock=virtual", "--passes=1", fli])
    open_page(ctx.browser, ctx.server.url(file="QUAD.FLC", clock="virtual", passes="1"))
    check(wait_exit(ctx.browser) == 0, "the converted file did not end with 0")
    frames, time_ms = prop(ctx.browser, "frames"), prop(ctx.browser, "emulatedTime")
    check(frames == len(want), "%d frames presented, the native player presents %d of flimake's FLI" % (frames, len(want)))
    # The trace counts the timer's units; the page's time is the machine's at the frame's show,
    # a little after the unit began. A frame a speed unit (14 ms) off is far outside this.
    check(abs(time_ms - want[-1]) <= 2 * UNIT_MS, "the last frame at %.2f ms, the native one at %.2f ms" % (time_ms, want[-1]))
    conversion = prop(ctx.browser, "conversion") or ""
    check(conversion.split("\n") == ["converted from FLC"] + notes,
          "the note is %r; flimake's notes are %r" % (conversion, notes))
    check(any("3 of 256 palette entries lost precision" in n for n in notes), "no palette note: %r" % notes)
    shown = ctx.browser.evaluate("(n => !n.hidden && n.textContent)(%s.shadowRoot.getElementById('note'))" % PLAYER)
    check(shown == conversion, "over the picture the note shows %r" % shown)
    # An FLI plays as it is, with no note.
    open_page(ctx.browser, ctx.server.url(file=fli, clock="virtual", passes="1"))
    check(wait_exit(ctx.browser) == 0 and prop(ctx.browser, "frames") == len(want), "flimake's FLI plays otherwise")
    check(prop(ctx.browser, "conversion") is None, "an FLI has the note %r" % prop(ctx.browser, "conversion"))


def other_size_flc_is_fitted(ctx):
    """A 640 x 400 FLC chosen on the page is scaled to fit by default, and says so; fit="crop" on an
    element crops it. The canvas shows the colours of flimake's conversion."""
    with open(os.path.join(ctx.files, "SMALL.json")) as f:
        quadrants = json.load(f)["quadrants"]
    points = [[q["x"], q["y"]] for q in quadrants]
    _, scale_notes = flimake_from(ctx, "WIDE.FLC", "--fit=scale")
    _, crop_notes = flimake_from(ctx, "WIDE.FLC", "--fit=crop")
    open_page(ctx.browser, ctx.server.url())
    wait_frames(ctx.browser, 1)
    open_with_button(ctx, [os.path.join(ctx.files, "WIDE.FLC")])
    said = ctx.browser.wait_for("(s => s.startsWith('Playing WIDE.FLC') && s)(document.getElementById('status').textContent)",
                                what="the chosen file to play")
    check(said == "Playing WIDE.FLC, converted from FLC with fit=scale, the page's default", "the status says %r" % said)
    conversion = prop(ctx.browser, "conversion") or ""
    check(conversion.split("\n") == ["converted from FLC with fit=scale, the page's default"] + scale_notes,
          "the note is %r; flimake's notes are %r" % (conversion, scale_notes))
    check(any("640 x 400 was fitted to 320 x 200 (scale)" in n for n in scale_notes), "no fit note: %r" % scale_notes)
    wait_frames(ctx.browser, 2)
    want = [widen(q["dac"]) for q in quadrants]
    got = wait_colours(ctx.browser, points, want)
    check(got == want, "scaled, the canvas shows %s at the quadrants' centres, not %s" % (got, want))

    body = '<fli-player id="crop" src="WIDE.FLC" fit="crop"></fli-player>'
    open_page(ctx.browser, ctx.server.page("crop.html", body))
    wait_frames(ctx.browser, 2, "crop")
    conversion = prop(ctx.browser, "conversion", "crop") or ""
    check(conversion.split("\n") == ["converted from FLC"] + crop_notes,
          "with fit=\"crop\" the note is %r; flimake's notes are %r" % (conversion, crop_notes))
    # The top left 320 x 200 of the doubled picture is its top left quadrant, doubled.
    want = [widen(quadrants[0]["dac"])] * len(points)
    got = wait_colours(ctx.browser, points, want, "crop")
    check(got == want, "cropped, the canvas shows %s at the quadrants' centres, not %s" % (got, want))


def broken_flc_shows_its_reason(ctx):
    """An FLC that cannot be converted shows flimake's reason over the picture and in the playlist;
    the next file chosen with it plays."""
    fli, reason = flimake_from(ctx, "BROKEN.FLC")
    check(fli is None and len(reason) == 1, "flimake --from=BROKEN.FLC: %r" % reason)
    want = "cannot convert the FLC animation: " + reason[0]
    open_page(ctx.browser, ctx.server.url())
    wait_frames(ctx.browser, 1)
    open_with_button(ctx, [os.path.join(ctx.files, name) for name in ("BROKEN.FLC", "SMALL.FLI")])
    first = ctx.browser.wait_for("(i => i && i.querySelector('.result') && [i.querySelector('.result').textContent,"
                                 " i.dataset.exit || null])(document.querySelector('#playlist li'))",
                                 what="the broken file's result")
    check(first == [want, None], "the playlist shows %r for BROKEN.FLC, not %r" % (first, want))
    ctx.browser.wait_for("document.getElementById('status').textContent === 'Playing SMALL.FLI'", what="the next file")
    wait_frames(ctx.browser, 2)
    check(prop(ctx.browser, "conversion") is None, "SMALL.FLI has a conversion note")
    # The player alone shows the reason too; so it does for a fit it does not know.
    body = ('<fli-player id="broken" src="BROKEN.FLC"></fli-player>'
            '<fli-player id="badfit" src="QUAD.FLC" fit="sideways"></fli-player>')
    open_page(ctx.browser, ctx.server.page("broken.html", body))
    for id_, reason in (("broken", want), ("badfit", "cannot convert the FLC animation: bad fit 'sideways': center, crop or scale")):
        shown = ctx.browser.wait_for("(n => !n.hidden && n.textContent)(%s.shadowRoot.getElementById('note'))" % player(id_),
                                     what="the reason over the picture")
        check(shown == reason, "%s: over the picture: %r, not %r" % (id_, shown, reason))
        check(prop(ctx.browser, "exitStatus", id_) is None and prop(ctx.browser, "frames", id_) == 0, "%s ran" % id_)


def pause_freezes_emulated_time(ctx):
    open_page(ctx.browser, ctx.server.page("pause.html", '<fli-player id="player" src="SMALL.FLI" args="-S2"></fli-player>'))
    wait_frames(ctx.browser, 3)
    ctx.browser.evaluate(PLAYER + ".pause()")
    held = ctx.browser.evaluate("[%s.paused, %s.frames, %s.emulatedTime]" % (PLAYER, PLAYER, PLAYER))
    check(held[0] is True, "paused is %s after pause()" % held[0])
    time.sleep(0.6)  # some 20 frames' time at -S2
    later = ctx.browser.evaluate("[%s.frames, %s.emulatedTime]" % (PLAYER, PLAYER))
    check(later == held[1:], "while paused the player went from frame %d at %.1f ms to %d at %.1f ms"
          % (held[1], held[2], later[0], later[1]))
    # Played on, the program sees only the rest of its wait pass between the frames around the
    # pause.
    ctx.browser.evaluate(PLAYER + ".play()")
    wait_frames(ctx.browser, held[1] + 2)
    frames = ctx.browser.evaluate("window.events.player.frames")
    after = next(f for f in frames if f[0] == held[1] + 1)
    gap = after[1] - held[2]
    # A frame's time at most, or a few when the browser is busy; never the pause's 600 ms.
    check(gap < 250, "%.1f ms of emulated time passed over a pause of 600 ms" % gap)
    check(prop(ctx.browser, "exitStatus") is None, "the player ended")


def rate_scales_emulated_time(ctx):
    """rate is how many emulated seconds pass in a second of the page's: ¼ to 4."""
    open_page(ctx.browser, ctx.server.page("rate.html", '<fli-player id="player" src="SMALL.FLI" args="-S1" controls>'
                                                         '</fli-player>'))
    wait_frames(ctx.browser, 2)
    sample = "[performance.now(), %s.emulatedTime]" % PLAYER
    for rate in (4, 0.25):
        ctx.browser.evaluate("%s.rate = %s" % (PLAYER, rate))
        wait_frames(ctx.browser, prop(ctx.browser, "frames") + 2, timeout=10)
        wall0, emulated0 = ctx.browser.evaluate(sample)
        time.sleep(1.2)
        wall1, emulated1 = ctx.browser.evaluate(sample)
        # Frames come each 65 units of emulated time (14 ms): the latest frame's time lags by up to one.
        got = (emulated1 - emulated0) / (wall1 - wall0)
        check(abs(got - rate) < 0.15 * rate + 65 * UNIT_MS / (wall1 - wall0),
              "at rate %s emulated time runs %.2f times the page's" % (rate, got))
    shown = ctx.browser.evaluate(PLAYER + ".shadowRoot.getElementById('rate').value")
    check(shown == "0.25", "the controls show the rate %r" % shown)


def reduced_motion_starts_paused(ctx):
    ctx.browser.close()
    ctx.browser = BROWSERS[ctx.browser_name](reduced_motion=True)
    open_page(ctx.browser, ctx.server.url())
    wait_frames(ctx.browser, 1)
    time.sleep(0.5)  # some 7 frames' time of the demo
    state = ctx.browser.evaluate("[%s.frames, %s.paused]" % (PLAYER, PLAYER))
    check(state == [1, True], "with reduced motion the demo is at frame %d, paused %s" % tuple(state))
    button = PLAYER + ".shadowRoot.getElementById('big-play')"
    x, y, width, height = rect(ctx.browser, button)
    check(width > 20 and height > 20 and not ctx.browser.evaluate(button + ".hidden"), "no play button shows")
    ctx.browser.click(x + width / 2, y + height / 2)
    wait_frames(ctx.browser, 3)
    check(ctx.browser.evaluate(PLAYER + ".paused") is False, "the play button did not play")


def tap_ends_playback(ctx):
    open_page(ctx.browser, ctx.server.page("tap.html", '<fli-player id="player" src="SMALL.FLI"></fli-player>'))
    wait_frames(ctx.browser, 2)
    x, y, width, height = rect(ctx.browser, PLAYER + ".shadowRoot.getElementById('screen')")
    ctx.browser.click(x + width / 2, y + height / 2)
    check(wait_exit(ctx.browser) == 0, "the tap did not end playback with 0")
    check(prop(ctx.browser, "mode") == 3, "text mode not restored")


def one_file_page_plays_from_disk(ctx):
    """fliplay.html alone in a folder, opened from the disk: the demo, then a file chosen."""
    with tempfile.TemporaryDirectory(prefix="fliplay-disk-") as folder:
        shutil.copy(os.path.join(ctx.page, "fliplay.html"), folder)
        ctx.browser.navigate("file://" + os.path.join(folder, "fliplay.html"))
        wait_frames(ctx.browser, 3, timeout=60)
        check(prop(ctx.browser, "mode") == 19, "the demo is not in mode 13h")
        open_with_button(ctx, [os.path.join(ctx.files, "SMALL.FLI")])
        ctx.browser.wait_for("document.getElementById('status').textContent === 'Playing SMALL.FLI'",
                             what="the chosen file to play")
        wait_frames(ctx.browser, 2)
        ctx.browser.evaluate(PLAYER + ".focus()")
        tap(ctx.browser, "Escape")
        check(wait_exit(ctx.browser) == 0, "the chosen file did not end with 0")


CASES = {f.__name__: f for f in [
    demo_plays_by_itself, file_plays_its_frames_with_keys, typed_key_ends_playback, ctrl_break_ends_with_255,
    not_fli_file_is_refused, opened_file_replaces_the_demo, dropped_file_replaces_the_demo,
    playlist_plays_files_in_turn, short_names_follow_dos, bad_keys_are_refused, cut_file_stops_with_runtime_error,
    screenshot_shows_the_colours_at_4_3, moved_square_leaves_no_trace, embed_page_plays_its_parameters,
    element_takes_its_attributes, two_players_at_their_own_speeds, refused_file_ends_with_its_message,
    pause_freezes_emulated_time, rate_scales_emulated_time, reduced_motion_starts_paused, tap_ends_playback,
    one_file_page_plays_from_disk, flc_file_plays_converted, other_size_flc_is_fitted, broken_flc_shows_its_reason,
]}


class Context:
    pass


def main():
    if len(sys.argv) != 7 or sys.argv[5] not in BROWSERS or sys.argv[6] not in CASES:
        print(__doc__ + "\ncases: " + ", ".join(CASES), file=sys.stderr)
        return 2
    page, make_page_files, fliplay, flimake, browser, case = sys.argv[1:]
    missing = [name for name in PAGE_FILES if not os.path.isfile(os.path.join(page, name))]
    if missing:
        print("FAIL: the page in %s lacks %s (scripts/web builds it)" % (page, ", ".join(missing)))
        return 1
    with tempfile.TemporaryDirectory(prefix="fliplay-files-") as files:
        subprocess.run([make_page_files, files], check=True)
        return run_case(os.path.abspath(page), files, os.path.abspath(fliplay), os.path.abspath(flimake), browser, case)


def run_case(page, files, fliplay, flimake, browser, case):
    ctx = Context()
    ctx.page = page
    ctx.files = files
    ctx.fliplay = fliplay
    ctx.flimake = flimake
    ctx.browser_name = browser
    ctx.server = Server(page, files)
    try:
        ctx.browser = BROWSERS[browser]()
    except ERRORS as e:
        ctx.server.close()
        print("FAIL: %s" % e)
        return 1
    try:
        CASES[case](ctx)
        print("ok: %s in %s" % (case, browser))
        return 0
    except (Fail,) + ERRORS as e:
        print("FAIL: %s in %s: %s" % (case, browser, e))
        try:
            notes = ctx.browser.evaluate("(p => p && [p.frames, p.exitStatus, p.screenText])(%s)" % PLAYER)
            print("player: %s" % (notes,))
        except ERRORS:
            pass
        return 1
    finally:
        ctx.browser.close()
        ctx.server.close()


if __name__ == "__main__":
    sys.exit(main())
