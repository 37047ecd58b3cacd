#!/usr/bin/python3
"""Converts a collection of animations with fliplay --each against FFmpeg, on the same cores.

The collection: the writer-made animations of bench_animations and the demo scene, each written
again at speed 5 (about 14 frames a second, so every frame is a frame of the video for both
programs), --copies times over. Both convert every file of it, one pass each:
- GIF: fliplay --each --display=none --clock=virtual --jobs=N --record=DIR/%n.gif against
  xargs -P N ffmpeg -i F F.gif;
- MKV: the same with .mkv (FFV1) against xargs -P N ffmpeg -i F -c:v ffv1 F.mkv;
N being the number of cores. Frames a second: the frames of the collection (each file's frame
count from its header) over the wall time, the median of --repeats runs; the ratio is fliplay's
over FFmpeg's.

MP4 at 1600 x 1200, one file at a time: fliplay --display=none --clock=virtual --passes=1
--record=F.mp4 against ffmpeg -i F -vf scale=1600:1200:flags=neighbor F.mp4 (FFmpeg's own
defaults: libx264, preset medium, CRF 23; its output is 4:4:4, fliplay's the 4:2:0 that
players take), on the demo scene and two of the animations: wall time and size.

Goals (bench/goals.py: PASS, MISS or SKIP; the exit status is 1 when one is not met):
- GIF: at least 3x FFmpeg's frames a second; MKV: at least 2x;
- MP4: on each file, no slower than FFmpeg and no larger.
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from goals import Goals

SOURCES = ("copy", "lines", "noise", "palette", "small", "smooth", "sprites")
MP4_FILES = ("demo", "smooth", "sprites")


def frame_count(path):
    with open(path, "rb") as f:
        return struct.unpack("<H", f.read(8)[6:8])[0]


def wall(argv, cwd, stdin=None):
    start = time.monotonic()
    subprocess.run(argv, cwd=cwd, check=True, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-release", help="build folder with fliplay and the bench tools")
    ap.add_argument("--copies", type=int, default=3, help="copies of each animation in the collection")
    ap.add_argument("--repeats", type=int, default=3, help="runs of each conversion; the median counts")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="files at once, for both (default: the cores)")
    ap.add_argument("--work", help="folder for the collection and the outputs (default: a temporary one)")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    fliplay = os.path.join(build, "src", "host", "fliplay")
    flimake = os.path.join(build, "tools", "flimake")
    make_demo = os.path.join(build, "tools", "make_demo")
    maker = os.path.join(build, "bench", "bench_animations")
    goals = Goals()
    if not shutil.which("ffmpeg"):
        goals.skip("collection against FFmpeg", "no ffmpeg on PATH")
        return goals.status()
    work = args.work or tempfile.mkdtemp(prefix="fliplay-collection-")
    sources = os.path.join(work, "sources")
    collection = os.path.join(work, "collection")
    fresh(sources)
    fresh(collection)
    subprocess.run([maker, sources], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([make_demo, os.path.join(sources, "demo.fli")], check=True, stdout=subprocess.DEVNULL)
    for name in SOURCES + ("demo",):
        at5 = os.path.join(sources, f"{name}5.fli")
        subprocess.run([flimake, "--speed=5", f"--from={os.path.join(sources, name + '.fli')}", at5], check=True,
                       stdout=subprocess.DEVNULL)
        for copy in range(args.copies):
            shutil.copy(at5, os.path.join(collection, f"{name}{copy}.fli"))
    files = sorted(f for f in os.listdir(collection) if f.endswith(".fli"))
    frames = sum(frame_count(os.path.join(collection, f)) for f in files)
    print(f"{len(files)} files, {frames:,} frames (one pass each), {args.jobs} at once; "
          f"median of {args.repeats} runs")
    print(f"{'':<6}{'fliplay s':>10}{'frames/s':>11}{'FFmpeg s':>10}{'frames/s':>11}{'ratio':>8}")

    listing = "".join(f"{f}\n" for f in files).encode()
    ratios = {}
    for extension, codec in (("gif", []), ("mkv", ["-c:v", "ffv1"])):
        ours, theirs = [], []
        out = os.path.join(work, "out")
        for _ in range(args.repeats):
            fresh(out)
            ours.append(wall([fliplay, "--each", "--display=none", "--clock=virtual", f"--jobs={args.jobs}",
                              f"--record={out}/%n.{extension}"] + files, collection))
            fresh(out)
            theirs.append(wall(["xargs", "-P", str(args.jobs), "-I", "{}", "ffmpeg", "-v", "error", "-y", "-i", "{}"]
                               + codec + [f"{out}/{{}}.{extension}"], collection, stdin=listing))
        t_ours, t_theirs = statistics.median(ours), statistics.median(theirs)
        ratios[extension] = (frames / t_ours) / (frames / t_theirs)
        print(f"{'.' + extension:<6}{t_ours:>10.2f}{frames / t_ours:>11,.0f}{t_theirs:>10.2f}{frames / t_theirs:>11,.0f}"
              f"{ratios[extension]:>7.2f}x")

    print()
    print("MP4 at 1600 x 1200, one file at a time")
    print(f"{'file':<12}{'fliplay s':>10}{'bytes':>12}{'FFmpeg s':>10}{'bytes':>12}")
    mp4 = {}
    out = os.path.join(work, "mp4")
    fresh(out)
    for name in MP4_FILES:
        source = os.path.join(sources, f"{name}5.fli")
        ours_file, theirs_file = os.path.join(out, f"{name}.fliplay.mp4"), os.path.join(out, f"{name}.ffmpeg.mp4")
        ours = statistics.median(
            wall([fliplay, "--display=none", "--clock=virtual", "--passes=1", f"--record={ours_file}", source], out)
            for _ in range(args.repeats))
        theirs = statistics.median(
            wall(["ffmpeg", "-v", "error", "-y", "-i", source, "-vf", "scale=1600:1200:flags=neighbor", theirs_file],
                 out) for _ in range(args.repeats))
        mp4[name] = (ours, os.path.getsize(ours_file), theirs, os.path.getsize(theirs_file))
        print(f"{name:<12}{ours:>10.2f}{mp4[name][1]:>12,}{theirs:>10.2f}{mp4[name][3]:>12,}")

    print()
    print("Goals:")
    goals.check("--each to GIF: frames a second against xargs -P N ffmpeg, at least 3x", f"{ratios['gif']:.2f}x",
                ratios["gif"] >= 3)
    goals.check("--each to MKV: frames a second against xargs -P N ffmpeg -c:v ffv1, at least 2x",
                f"{ratios['mkv']:.2f}x", ratios["mkv"] >= 2)
    for name, (ours, ours_bytes, theirs, theirs_bytes) in mp4.items():
        goals.check(f"MP4 1600x1200 of {name}: no slower than FFmpeg", f"{ours:.2f} s against {theirs:.2f} s",
                    ours <= theirs)
        goals.check(f"MP4 1600x1200 of {name}: no larger than FFmpeg's", f"{ours_bytes:,} against {theirs_bytes:,} bytes",
                    ours_bytes <= theirs_bytes)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return goals.status()


if __name__ == "__main__":
    sys.exit(main())
