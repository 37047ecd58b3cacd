#!/usr/bin/python3
"""Measures the web page (scripts/web builds it) in Debian's headless Chromium: the sizes of what it
loads, the time from the page's start to the demo's first frame, and, while the demo plays in real
time at -S5, the frame interval and the CPU that all of Chromium's processes take.

Frame interval goal: Speed x 65 ClockTime units (at -S5, 325 units, 69.7 ms). CPU goal: the tab
sleeps between frames, so the renderer stays a small fraction of one core.

Usage: bench/web_page.py [--page build-web] [--seconds S] [--loads N]
"""
import argparse
import functools
import http.server
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import cdp  # noqa: E402

UNIT_S = 256 / 1_193_182
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def serve(root):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=root))
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd, "http://127.0.0.1:%d/index.html" % httpd.server_address[1]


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", default=os.path.join(os.path.dirname(__file__), "..", "build-web"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--loads", type=int, default=5)
    options = parser.parse_args()
    page = os.path.abspath(options.page)

    for name in ("fliplay.wasm", "fliplay.js", "page.js", "page.css", "index.html", "DEMO.FLI"):
        print("%-13s %9d bytes" % (name, os.path.getsize(os.path.join(page, name))))

    httpd, url = serve(page)
    try:
        firsts = []
        for _ in range(options.loads):
            browser = cdp.Browser()
            try:
                browser.command("Page.navigate", url=url)
                browser.wait_for("typeof Page === 'object' && Page.firstFrameMs() !== null", what="the first frame")
                firsts.append(browser.evaluate("Page.firstFrameMs()"))
            finally:
                browser.close()
        print("first frame after the page's start: median %.0f ms (%s), fresh profile each load" %
              (statistics.median(firsts), ", ".join("%.0f" % t for t in firsts)))

        browser = cdp.Browser()
        try:
            # Counts the timers the page sets: each is one wake-up of the program's wait.
            browser.command("Page.addScriptToEvaluateOnNewDocument", source=
                            "window.timersSet = 0; const set = window.setTimeout;"
                            "window.setTimeout = (...a) => { window.timersSet++; return set(...a); };")
            browser.command("Page.navigate", url=url + "?args=-S5")
            browser.wait_for("Number(document.getElementById('screen').dataset.frames) >= 10", what="playback")
            time.sleep(2)
            frames0 = int(browser.evaluate("document.getElementById('screen').dataset.frames"))
            timers0 = browser.evaluate("window.timersSet")
            cpu0, t0 = process_tree(browser.process.pid), time.monotonic()
            time.sleep(options.seconds)
            frames1 = int(browser.evaluate("document.getElementById('screen').dataset.frames"))
            timers1 = browser.evaluate("window.timersSet")
            cpu1, t1 = process_tree(browser.process.pid), time.monotonic()
        finally:
            browser.close()
        wall = t1 - t0
        interval = wall / max(frames1 - frames0, 1)
        print("at -S5: %d frames in %.1f s, %.1f ms a frame (goal %.1f ms)" %
              (frames1 - frames0, wall, interval * 1000, 5 * 65 * UNIT_S * 1000))
        print("  %.0f timer wake-ups a second" % ((timers1 - timers0) / wall))
        total = 0.0
        for kind in sorted(cpu1):
            used = cpu1[kind] - cpu0.get(kind, 0.0)
            total += used
            print("  CPU %-10s %5.1f %% of a core" % (kind, 100 * used / wall))
        print("  CPU all        %5.1f %% of a core" % (100 * total / wall))
    finally:
        httpd.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
