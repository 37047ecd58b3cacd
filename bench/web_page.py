#!/usr/bin/python3
"""Measures the web page (scripts/web builds it): the sizes of what it loads, the time from the
page's start to the demo's first frame, and, while an animation plays in real time, its frame
interval, the CPU that all of the browser's processes take and the timers the page sets.

Runs, each for --seconds after a short settling: the demo at -S5 (325 ClockTime units, 69.7 ms a
frame), and two animations of our writer (bench_animations) at other speeds: sprites.fli at -S2
(27.9 ms) and smooth.fli, which changes every pixel of every frame, at -S12 (167.3 ms). Goals, in
Chromium, each run: the mean frame interval within 0.5 % of Speed x 65 units; all of Chromium's
processes at most 5 % of a core; at most 150 timer wake-ups a second. In Firefox ESR the frame
interval of the demo's run is measured and held to the same goal. Chromium runs headless with
the GPU as a user's would have it (where the machine has none, it draws in software either way);
for comparison, a bare canvas shown by the page's means, the same with only a corner of each frame
put on it, and the same canvas left still. Each Chromium run also shows how far its frames' times
lie from a steady clock.

Usage: bench/web_page.py [--page build-web] [--build build-bench] [--seconds S] [--loads N]
                         [--no-firefox]
"""
import argparse
import functools
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import bidi  # noqa: E402
import cdp  # noqa: E402
from goals import Goals  # noqa: E402

UNIT_MS = 256 * 1000 / 1_193_182
# Chromium as a user has it: on the GPU where the machine has one (without one, it draws in
# software either way).
chromium = functools.partial(cdp.Browser, gpu=True)
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
INTERVAL_GOAL = 0.005
CPU_GOAL = 5.0
WAKEUP_GOAL = 150

# Counts the timers the page sets (each one wake-up of a wait) and keeps the times of the
# player's frames.
PROBE = """
window.bench = { timers: 0, frames: [] };
for (const name of ['setTimeout', 'setInterval']) {
  const original = window[name];
  window[name] = function (...args) { window.bench.timers++; return original.apply(this, args); };
}
document.addEventListener('frame', (e) => window.bench.frames.push([e.detail.frame, performance.now()]));
"""
# For comparison with the CPU goal: a page that does nothing but put a 320 x 200 picture on a
# canvas as large as the player's at the demo's rate, by the same means (putImageData on a
# desynchronized canvas, at once); what the browser takes to show frames at all. The same with
# only 2 x 2 pixels of each frame put on the canvas (the player puts only the rectangle that
# changed): what a frame costs the browser however little of it changes. And the same page with
# the picture drawn once: what the browser takes with a page open.
BARE_CANVAS = """<!doctype html><body style="margin:0;background:#000">
<canvas id="c" width="320" height="200" style="width:100vw;height:75vw;image-rendering:pixelated"></canvas>
<script>
const ctx = document.getElementById('c').getContext('2d', { alpha: false, desynchronized: true });
const picture = new ImageData(320, 200);
const pixels = new Uint32Array(picture.data.buffer);
const draw = %s;
const changed = %s;
let n = 0;
function paint() {
  for (let i = 0; i < 64000; i++) pixels[i] = 0xff000000 | ((i + n) & 255);
  ctx.putImageData(picture, 0, 0, 0, 0, changed[0], changed[1]);
}
paint();
setInterval(() => {
  n++;
  if (draw) paint();
  document.dispatchEvent(new CustomEvent('frame', { detail: { frame: n } }));
}, %.3f);
</script>"""
RUNS = [  # name, file, speed
    ("demo", "DEMO.FLI", 5),
    ("sprites", "sprites.fli", 2),
    ("smooth", "smooth.fli", 12),
]


def serve(root):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=root))
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd, "http://127.0.0.1:%d/" % httpd.server_address[1]


def process_tree(root_pid):
    """The CPU seconds (user + system) of a process and all its descendants, by kind."""
    parents, stats = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                # Chromium rewrites its processes' titles into one string with blanks.
                cmdline = f.read().replace(b"\0", b" ").split()
        except OSError:
            continue
        pid = int(entry)
        parents[pid] = int(fields[1])
        kind = "browser"
        for arg in cmdline:
            if arg.startswith(b"--type="):
                kind = arg[7:].decode()
            elif arg == b"-contentproc":
                kind = "content"
        stats[pid] = (kind, (int(fields[11]) + int(fields[12])) / CLOCK_TICKS)
    tree = {root_pid}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    totals = {}
    for pid in tree:
        if pid in stats:
            kind, seconds = stats[pid]
            totals[kind] = totals.get(kind, 0.0) + seconds
    return totals


def first_frames(url, loads):
    firsts = []
    for _ in range(loads):
        browser = chromium()
        try:
            browser.add_script_on_new_document(PROBE)
            browser.navigate(url + "index.html")
            browser.wait_for("window.bench.frames.length > 0", what="the first frame")
            firsts.append(browser.evaluate("window.bench.frames[0][1]"))
        finally:
            browser.close()
    return firsts


def measure(make_browser, url, seconds):
    """Plays the page at this URL; the frame interval (ms), CPU by process kind (% of a core) and
    timer wake-ups a second over `seconds`."""
    browser = make_browser()
    try:
        browser.add_script_on_new_document(PROBE)
        browser.navigate(url)
        browser.wait_for("window.bench.frames.length >= 3", what="playback")
        time.sleep(1.5)
        n0 = browser.evaluate("window.bench.frames.length")
        timers0 = browser.evaluate("window.bench.timers")
        cpu0, t0 = process_tree(browser.process.pid), time.monotonic()
        time.sleep(seconds)
        timers1 = browser.evaluate("window.bench.timers")
        cpu1, t1 = process_tree(browser.process.pid), time.monotonic()
        frames = browser.evaluate("window.bench.frames.slice(%d)" % n0)
    finally:
        browser.close()
    wall = t1 - t0
    interval = (frames[-1][1] - frames[0][1]) / (frames[-1][0] - frames[0][0]) if len(frames) > 1 else float("nan")
    cpu = {kind: 100 * (cpu1[kind] - cpu0.get(kind, 0.0)) / wall for kind in cpu1}
    return interval, len(frames), cpu, (timers1 - timers0) / wall, spread(frames, interval)


def spread(frames, interval):
    """How far the frames' times lie from a steady clock at the mean interval (ms): their
    standard deviation and the gap between the earliest and the latest."""
    if len(frames) < 3:
        return float("nan"), float("nan")
    off = [t - frames[0][1] - (n - frames[0][0]) * interval for n, t in frames]
    return statistics.pstdev(off), max(off) - min(off)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", default=os.path.join(here, "..", "build-web"))
    parser.add_argument("--build", default=os.path.join(here, "..", "build-bench"))
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--loads", type=int, default=5)
    parser.add_argument("--no-firefox", action="store_true")
    options = parser.parse_args()
    page = os.path.abspath(options.page)
    goals = Goals()

    for name in ("fliplay.wasm", "fliplay-player.js", "page.js", "page.css", "index.html", "DEMO.FLI", "fliplay.html"):
        print("%-18s %9d bytes" % (name, os.path.getsize(os.path.join(page, name))))

    root = tempfile.mkdtemp(prefix="fliplay-web-bench-")
    try:
        for name in os.listdir(page):
            if os.path.isfile(os.path.join(page, name)):
                shutil.copy(os.path.join(page, name), root)
        maker = os.path.join(os.path.abspath(options.build), "bench", "bench_animations")
        have_files = os.path.isfile(maker)
        if have_files:
            subprocess.run([maker, root], check=True, stdout=subprocess.DEVNULL)
        httpd, url = serve(root)
        try:
            firsts = first_frames(url, options.loads)
            print("first frame after the page's start: median %.0f ms (%s), fresh profile each load" %
                  (statistics.median(firsts), ", ".join("%.0f" % t for t in firsts)))
            for name, file, speed in RUNS:
                want = speed * 65 * UNIT_MS
                label = "%s at -S%d (%.1f ms)" % (name, speed, want)
                if file != "DEMO.FLI" and not have_files:
                    for goal in ("frame interval", "CPU", "timer wake-ups"):
                        goals.skip("web page, Chromium, %s: %s" % (label, goal), "no %s (scripts/bench builds it)" % maker)
                    continue
                run_url = url + "embed.html?file=%s&args=-S%d" % (file, speed)
                interval, frames, cpu, wakeups, (deviation, widest) = measure(chromium, run_url, options.seconds)
                print("Chromium, %s: %d frames, %.2f ms a frame, %.0f timer wake-ups a second" %
                      (label, frames, interval, wakeups))
                print("  frame times about a steady clock: %.2f ms standard deviation, %.2f ms from earliest to latest" %
                      (deviation, widest))
                for kind in sorted(cpu):
                    print("  CPU %-12s %5.1f %% of a core" % (kind, cpu[kind]))
                total = sum(cpu.values())
                off = (interval - want) / want
                goals.check("web page, Chromium, %s: mean frame interval within 0.5 %%" % label,
                            "%.2f ms (%+.2f %%)" % (interval, 100 * off), abs(off) <= INTERVAL_GOAL)
                goals.check("web page, Chromium, %s: CPU of all its processes <= 5 %% of a core" % label,
                            "%.1f %%" % total, total <= CPU_GOAL)
                goals.check("web page, Chromium, %s: timer wake-ups <= 150 a second" % label,
                            "%.0f" % wakeups, wakeups <= WAKEUP_GOAL)
            for file, changed, draw, what in (
                    ("bare-canvas.html", "[320, 200]", "true", "showing a bare canvas of 320 x 200 at the demo's rate"),
                    ("bare-corner.html", "[2, 2]", "true", "showing that canvas with 2 x 2 pixels of each frame put on it"),
                    ("still-canvas.html", "[320, 200]", "false", "with that canvas drawn once")):
                with open(os.path.join(root, file), "w") as f:
                    f.write(BARE_CANVAS % (draw, changed, 5 * 65 * UNIT_MS))
                _, _, cpu, _, _ = measure(chromium, url + file, options.seconds)
                print("for comparison, Chromium %s: CPU %.1f %% of a core (%s)" % (
                    what, sum(cpu.values()), ", ".join("%s %.1f" % (k, v) for k, v in sorted(cpu.items()) if v >= 0.05)))
            if not options.no_firefox:
                name, file, speed = RUNS[0]
                want = speed * 65 * UNIT_MS
                interval, frames, cpu, wakeups, _ = measure(bidi.Browser, url + "embed.html?file=%s&args=-S%d" % (file, speed),
                                                         options.seconds)
                off = (interval - want) / want
                print("Firefox, demo at -S5: %d frames, %.2f ms a frame, %.0f timer wake-ups a second, CPU %.1f %% of a core"
                      % (frames, interval, wakeups, sum(cpu.values())))
                goals.check("web page, Firefox, demo at -S5 (%.1f ms): mean frame interval within 0.5 %%" % want,
                            "%.2f ms (%+.2f %%)" % (interval, 100 * off), abs(off) <= INTERVAL_GOAL)
        finally:
            httpd.shutdown()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return goals.status()


if __name__ == "__main__":
    sys.exit(main())
