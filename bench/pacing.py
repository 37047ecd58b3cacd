#!/usr/bin/python3
"""Checks fliplay's real-time pacing: how evenly frames come, and what waiting for them costs.

Plays a writer-made animation (sprites.fli of bench_animations) in real time at -S1, -S5 and
-S10 for some seconds each, headless and with the terminal front-end (in a tmux pane of a tmux
server of its own), and reads the trace. Each frame's interval should be Speed x 65 ClockTime
units (Speed x 65 / 256 BIOS ticks, one unit being 256 PIT input clocks at 1,193,182 Hz).
Deviations are measured twice: on the emulated clock (the trace's "t") and on the host's wall
clock (its "wall_ns"). The first interval is left out: the player shows frame 2 straight after
frame 1, as it always has. Drift is how far the wall clock has moved from the emulated one
between the first paced frame and the last.

CPU is the process's user + system time over the seconds it ran, and wake-ups are its voluntary
context switches (each sleep the process takes and wakes from) a second, both as /usr/bin/time
reports them for the player alone. Each figure is the median of --repeat runs.

Goals: mean deviation under one ClockTime unit on both clocks, worst under one BIOS tick (256
units), at -S5 headless at most 1 % of a core and at most 300 wake-ups a second, and with the
terminal front-end at most 3 % of a core.
"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from goals import Goals

UNIT_S = 256 / 1_193_182   # one ClockTime unit in seconds
TICK_UNITS = 256
TIME_FORMAT = "%U %S %e %w %c"  # user s, system s, wall s, voluntary and involuntary switches


def command(fliplay, display, work, name, speed, seconds, trace):
    stop = int(seconds / UNIT_S)
    return [fliplay, f"--display={display}", "--clock=real", f"--trace={trace}", f"--keys=t{stop}:esc",
            "--", f"-S{speed}", name]


def run_headless(argv, report, work):
    subprocess.run(["/usr/bin/time", "-o", report, "-f", TIME_FORMAT] + argv, cwd=work, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def run_in_tmux(argv, report, work, seconds):
    # A tmux server of our own on a socket of our own, a pane of 120 x 40 cells.
    server = ["tmux", "-L", f"fliplay-pacing-{os.getpid()}", "-f", "/dev/null"]
    done = os.path.join(work, "tmux-done")
    if os.path.exists(done):
        os.remove(done)
    inner = " ".join(shlex.quote(a) for a in ["/usr/bin/time", "-o", report, "-f", TIME_FORMAT] + argv)
    script = f"cd {shlex.quote(work)} && {inner} > /dev/null; echo $? > {shlex.quote(done)}"
    env = dict(os.environ)
    env.pop("TMUX", None)
    subprocess.run(server + ["new-session", "-d", "-s", "pacing", "-x", "120", "-y", "40", "sh", "-c", script],
                   check=True, env=env)
    try:
        deadline = time.monotonic() + seconds + 30
        while not os.path.exists(done) or os.path.getsize(done) == 0:
            if time.monotonic() > deadline:
                sys.exit("the terminal run did not end")
            time.sleep(0.1)
        with open(done) as f:
            if f.read().strip() != "0":
                sys.exit("the terminal run failed")
    finally:
        subprocess.run(server + ["kill-server"], stderr=subprocess.DEVNULL, env=env)


def deviations(values, expected):
    devs = [abs(v - expected) for v in values]
    return sum(devs) / len(devs), max(devs)


def play(fliplay, display, work, name, speed, seconds):
    trace = os.path.join(work, f"pacing-{display}-S{speed}.trace")
    report = os.path.join(work, f"pacing-{display}-S{speed}.time")
    argv = command(fliplay, display, work, name, speed, seconds, trace)
    if display == "none":
        run_headless(argv, report, work)
    else:
        run_in_tmux(argv, report, work, seconds)
    with open(report) as f:
        # /usr/bin/time may put a line about the exit status before its own.
        user, system, wall, voluntary, involuntary = f.read().split("\n")[-2].split()
    with open(trace) as f:
        frames = [e for e in map(json.loads, f) if e["event"] == "frame"]
    expected = speed * 65
    paced = frames[1:]  # from frame 2 on, every frame waits its time
    emulated = [b["t"] - a["t"] for a, b in zip(paced, paced[1:])]
    real = [(b["wall_ns"] - a["wall_ns"]) / 1e9 / UNIT_S for a, b in zip(paced, paced[1:])]
    if not emulated:
        sys.exit(f"too few frames at -S{speed}")
    e_mean, e_worst = deviations(emulated, expected)
    w_mean, w_worst = deviations(real, expected)
    drift = sum(real) - sum(emulated)
    wall = float(wall)
    return {
        "frames": len(frames), "e_mean": e_mean, "e_worst": e_worst, "w_mean": w_mean, "w_worst": w_worst,
        "drift": drift, "cpu": (float(user) + float(system)) / wall * 100, "wakeups": int(voluntary) / wall,
        "involuntary": int(involuntary) / wall,
    }


def median_of(runs):
    return {k: statistics.median(r[k] for r in runs) for k in runs[0]}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-release", help="build folder with fliplay and the bench tools")
    ap.add_argument("--fliplay", help="the player to measure (default: the build folder's)")
    ap.add_argument("--seconds", type=float, default=6, help="seconds of playback at each speed")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each case; the median is shown")
    ap.add_argument("--displays", default="none,terminal", help="front-ends to measure: none, terminal or both")
    ap.add_argument("--speeds", default="1,5,10", help="the -S values to play at")
    ap.add_argument("--work", help="folder for the animation and traces (default: a temporary one)")
    args = ap.parse_args()

    fliplay = os.path.abspath(args.fliplay or os.path.join(args.build, "src", "host", "fliplay"))
    maker = os.path.abspath(os.path.join(args.build, "bench", "bench_animations"))
    work = args.work or tempfile.mkdtemp(prefix="fliplay-pacing-")
    subprocess.run([maker, work], check=True, stdout=subprocess.DEVNULL)
    name = "sprites.fli"
    displays = args.displays.split(",")
    if "terminal" in displays and not shutil.which("tmux"):
        print("tmux is not installed: the terminal front-end is not measured")
        displays.remove("terminal")

    print(f"{name}, {args.seconds:g} s at each speed, median of {args.repeat}; deviations in ClockTime units"
          f" (1 unit = {UNIT_S * 1e6:.1f} us)")
    print(f"{'front-end':<10}{'speed':<6}{'frames':>7}{'interval':>9} | {'emulated mean':>14}{'worst':>8} |"
          f" {'wall mean':>10}{'worst':>8}{'drift':>8} | {'CPU %':>7}{'wake-ups/s':>11}{'preempt/s':>10}")
    results = {}
    for display in displays:
        for speed in map(int, args.speeds.split(",")):
            r = median_of([play(fliplay, display, work, name, speed, args.seconds) for _ in range(args.repeat)])
            results[display, speed] = r
            label = "headless" if display == "none" else display
            print(f"{label:<10}-S{speed:<4}{r['frames']:>7.0f}{speed * 65:>9} | {r['e_mean']:>14.3f}{r['e_worst']:>8.1f} |"
                  f" {r['w_mean']:>10.3f}{r['w_worst']:>8.1f}{r['drift']:>8.1f} | {r['cpu']:>7.2f}{r['wakeups']:>11.0f}"
                  f"{r['involuntary']:>10.0f}")

    print()
    print("Goals:")
    goals = Goals()
    mean = max(max(r["e_mean"], r["w_mean"]) for r in results.values())
    worst = max(max(r["e_worst"], r["w_worst"]) for r in results.values())
    goals.check("pacing: mean deviation < 1 unit on both clocks, every run", f"{mean:.3f} units", mean < 1)
    goals.check(f"pacing: worst deviation < 1 tick ({TICK_UNITS} units) on both clocks, every run", f"{worst:.1f} units",
                worst < TICK_UNITS)
    limits = {"none": [("CPU", "cpu", 1, "%"), ("wake-ups", "wakeups", 300, "/s")], "terminal": [("CPU", "cpu", 3, "%")]}
    for display, checks in limits.items():
        label = "headless" if display == "none" else display
        for what, key, limit, unit in checks:
            text = f"real time -S5 {label}: {what} <= {limit:g} {unit}"
            r = results.get((display, 5))
            if r is None:
                goals.skip(text, "not measured")
            else:
                goals.check(text, f"{r[key]:.2f} {unit}" if key == "cpu" else f"{r[key]:.0f} {unit}", r[key] <= limit)
    return goals.status()

if __name__ == "__main__":
    sys.exit(main())
