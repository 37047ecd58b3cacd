#!/usr/bin/python3
"""Measures fliplay's peak memory while it records a video of each format.

Plays a writer-made animation (sprites.fli of bench_animations) headless in virtual time at -S0
for 300 frames with --record to .mkv, .gif, .apng, .mp4 and .webm at the default size (the .mp4
and .webm at 1600 x 1200). Peak resident memory is the kernel's ru_maxrss for the player alone
(bench/peak_memory), so the encoder's threads and buffers are counted with it.

Goal: each format's peak at most 256 MB (262,144 KB).
"""

import argparse
import os
import subprocess
import sys
import tempfile

from goals import Goals

GOAL_KB = 256 * 1024
FORMATS = ("mkv", "gif", "apng", "mp4", "webm")


def peak_kb(fliplay, helper, work, name, frames, video):
    report = os.path.join(work, "video.rusage")
    argv = [helper, report, fliplay, "--display=none", "--clock=virtual", f"--keys=f{frames}:esc",
            f"--record={video}", "--", "-S0", name]
    subprocess.run(argv, cwd=work, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(report) as f:
        maxrss, user, system, status = f.read().split()
    if status != "0":
        raise SystemExit(f"fliplay --record={video} ended with {status}")
    return int(maxrss), float(user) + float(system)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-release", help="build folder with fliplay and the bench tools")
    ap.add_argument("--frames", type=int, default=300, help="frames recorded")
    ap.add_argument("--work", help="folder for the animation and the videos (default: a temporary one)")
    args = ap.parse_args()

    fliplay = os.path.abspath(os.path.join(args.build, "src", "host", "fliplay"))
    maker = os.path.abspath(os.path.join(args.build, "bench", "bench_animations"))
    helper = os.path.abspath(os.path.join(args.build, "bench", "peak_memory"))
    work = args.work or tempfile.mkdtemp(prefix="fliplay-video-memory-")
    subprocess.run([maker, work], check=True, stdout=subprocess.DEVNULL)
    name = "sprites.fli"

    print(f"{name}, {args.frames} frames at -S0, headless, virtual time; peak resident memory")
    print(f"{'format':<8}{'peak KB':>12}{'peak MB':>10}{'CPU s':>8}")
    peaks = {}
    for extension in FORMATS:
        video = os.path.join(work, f"video.{extension}")
        peak, cpu = peak_kb(fliplay, helper, work, name, args.frames, video)
        os.remove(video)
        peaks[extension] = peak
        print(f"{'.' + extension:<8}{peak:>12,}{peak / 1024:>10.1f}{cpu:>8.2f}")
    print()
    print("Goals:")
    goals = Goals()
    for extension, peak in peaks.items():
        goals.check(f"--record to .{extension}: peak <= 256 MB", f"{peak / 1024:.1f} MB", peak <= GOAL_KB)
    return goals.status()


if __name__ == "__main__":
    sys.exit(main())
