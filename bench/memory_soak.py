#!/usr/bin/python3
"""Checks that fliplay's memory does not grow with the frames it plays.

Plays a writer-made animation (sprites.fli of bench_animations) headless in virtual time at -S0,
so frames come as fast as the host can decode them, for 2,000 and for 400,000 frames, once from
extended memory and once from the disk (-D). Peak resident memory is the kernel's ru_maxrss for
the player alone (bench/peak_memory).

Goal: for each source, the long run's peak within 1 MB (1,024 KB) of the short run's.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from goals import Goals

GOAL_KB = 1024


def peak_kb(fliplay, helper, work, name, frames, options):
    report = os.path.join(work, "soak.rusage")
    argv = [helper, report, fliplay, "--display=none", "--clock=virtual", f"--keys=f{frames}:esc", "--",
            *options, name]
    subprocess.run(argv, cwd=work, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(report) as f:
        maxrss, user, system, _ = f.read().split()
    return int(maxrss), float(user) + float(system)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-release", help="build folder with fliplay and the bench tools")
    ap.add_argument("--frames", type=int, default=400_000, help="frames of the long run")
    ap.add_argument("--work", help="folder for the animation (default: a temporary one)")
    args = ap.parse_args()

    fliplay = os.path.abspath(os.path.join(args.build, "src", "host", "fliplay"))
    maker = os.path.abspath(os.path.join(args.build, "bench", "bench_animations"))
    helper = os.path.abspath(os.path.join(args.build, "bench", "peak_memory"))
    work = args.work or tempfile.mkdtemp(prefix="fliplay-soak-")
    subprocess.run([maker, work], check=True, stdout=subprocess.DEVNULL)
    name = "sprites.fli"

    short = 2_000
    print(f"{name} at -S0, headless, virtual time; peak resident memory in KB")
    print(f"{'source':<12}{f'{short:,} frames':>16}{f'{args.frames:,} frames':>18}{'growth':>9}{'CPU s':>8}")
    growths = {}
    for label, options in (("XMS", ["-S0"]), ("disk (-D)", ["-D", "-S0"])):
        small, _ = peak_kb(fliplay, helper, work, name, short, options)
        large, cpu = peak_kb(fliplay, helper, work, name, args.frames, options)
        growth = large - small
        growths[label] = growth
        print(f"{label:<12}{small:>16,}{large:>18,}{growth:>+9,}{cpu:>8.2f}")
    print()
    print("Goals:")
    goals = Goals()
    for label, growth in growths.items():
        goals.check(f"memory soak, {label}: peak growth <= {GOAL_KB:,} KB", f"{growth:+,} KB", growth <= GOAL_KB)
    return goals.status()


if __name__ == "__main__":
    sys.exit(main())
