#!/usr/bin/python3
"""Checks fliplay's real-time pacing: how evenly frames come, and what waiting for them costs.

Plays a writer-made animation (sprites.fli of bench_animations) headless in real time at -S1,
-S5 and -S10 for some seconds each and reads the trace. Each frame's interval should be
Speed x 65 ClockTime units (Speed x 65 / 256 BIOS ticks, one unit being 256 PIT input clocks at
1,193,182 Hz). Deviations are measured twice: on the emulated clock (the trace's "t") and on the
host's wall clock (its "wall_ns"). The first interval is left out: the player shows frame 2
straight after frame 1, as it always has. CPU is the process's user + system time (wait4's
rusage, bench/peak_memory) over the seconds it ran.

Goals: mean deviation under one ClockTime unit, worst under one BIOS tick (256 units), CPU under
5 % of one core at -S5.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

UNIT_S = 256 / 1_193_182   # one ClockTime unit in seconds
TICK_UNITS = 256


def play(fliplay, helper, work, name, speed, seconds):
    trace = os.path.join(work, f"pacing-S{speed}.trace")
    report = os.path.join(work, f"pacing-S{speed}.rusage")
    stop = int(seconds / UNIT_S)
    argv = [helper, report, fliplay, "--display=none", "--clock=real", f"--trace={trace}",
            f"--keys=t{stop}:esc", "--", f"-S{speed}", name]
    start = time.perf_counter()
    subprocess.run(argv, cwd=work, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    with open(report) as f:
        _, user, system, _ = f.read().split()
    with open(trace) as f:
        frames = [e for e in map(json.loads, f) if e["event"] == "frame"]
    return frames, float(user), float(system), wall


def deviations(values, expected):
    devs = [abs(v - expected) for v in values]
    return sum(devs) / len(devs), max(devs)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-release", help="build folder with fliplay and the bench tools")
    ap.add_argument("--seconds", type=float, default=6, help="seconds of playback at each speed")
    ap.add_argument("--work", help="folder for the animation and traces (default: a temporary one)")
    args = ap.parse_args()

    fliplay = os.path.abspath(os.path.join(args.build, "src", "host", "fliplay"))
    maker = os.path.abspath(os.path.join(args.build, "bench", "bench_animations"))
    helper = os.path.abspath(os.path.join(args.build, "bench", "peak_memory"))
    work = args.work or tempfile.mkdtemp(prefix="fliplay-pacing-")
    subprocess.run([maker, work], check=True, stdout=subprocess.DEVNULL)
    name = "sprites.fli"

    print(f"{name}, {args.seconds:g} s at each speed; deviations in ClockTime units (1 unit = {UNIT_S * 1e6:.1f} us)")
    print(f"{'speed':<6}{'frames':>7}{'interval':>9} | {'emulated mean':>14}{'worst':>8} | {'wall mean':>10}{'worst':>8}"
          f" | {'user s':>7}{'sys s':>7}{'CPU %':>7}")
    ok = True
    for speed in (1, 5, 10):
        frames, user, system, wall = play(fliplay, helper, work, name, speed, args.seconds)
        expected = speed * 65
        paced = frames[1:]  # from frame 2 on, every frame waits its time
        emulated = [b["t"] - a["t"] for a, b in zip(paced, paced[1:])]
        real = [(b["wall_ns"] - a["wall_ns"]) / 1e9 / UNIT_S for a, b in zip(paced, paced[1:])]
        if not emulated:
            sys.exit(f"too few frames at -S{speed}")
        e_mean, e_worst = deviations(emulated, expected)
        w_mean, w_worst = deviations(real, expected)
        cpu = (user + system) / wall * 100
        ok &= e_mean < 1 and w_mean < 1 and e_worst < TICK_UNITS and w_worst < TICK_UNITS
        if speed == 5:
            ok &= cpu < 5
        print(f"-S{speed:<4}{len(frames):>7}{expected:>9} | {e_mean:>14.3f}{e_worst:>8.1f} | {w_mean:>10.3f}{w_worst:>8.1f}"
              f" | {user:>7.3f}{system:>7.3f}{cpu:>7.2f}")
    print("goals (mean < 1 unit, worst < 1 tick, CPU < 5 % at -S5):", "met" if ok else "NOT met")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
