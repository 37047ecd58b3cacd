#!/usr/bin/python3
"""Decodes the same writer-made animations with fliplay, FFmpeg and Pillow, side by side.

For each animation it decodes every frame, many passes, with each decoder in one process, and
reports frames per second two ways:
- whole process: the frames of a run of --passes passes over the run's wall time, start-up
  included;
- steady state: (a long run - that run) / the frames between, so start-up does not count. The
  long run has as many passes as make it take at least --steady-seconds more.
Each time is the median of --repeats runs (short and long runs alternate). Ratios are fliplay /
other. Peak memory is each process's ru_maxrss in the whole-process run (bench/peak_memory): its
whole resident set at its largest, shared libraries included; fliplay's in the long run too.

fliplay runs headless in virtual time at -S0, so its figure is decoding and frame handling with no
pacing; FFmpeg decodes to the null muxer; Pillow seeks through every frame and loads it. It also
measures fliplay playing from disk (-D) against playing from extended memory, per frame in the
steady state, and recording: fliplay --record=DIR against ffmpeg -i FILE DIR/%06d.png, both
writing every frame of some passes as PNG files.

Frames per second divide the frames each decoder really handled: fliplay's are counted from the
frame events of a traced run with the same keys (the timed run writes no trace), FFmpeg's from its
own progress report, Pillow's from n_frames over the passes; recordings by the files written.

fliplay keeps DOS's rules, so its file name holds 13 characters at most: it runs in the
animation's folder and gets the base name.

Goals, each printed with its figure and PASS, MISS or SKIP (bench/goals.py; the exit status is 1
when one is not met):
- steady state at least 3x FFmpeg on lines.fli (line deltas like real animations, 2-10 KB a
  frame) and at least 8x on small.fli (short-packet frames under 2 KB);
- -D at most 1.5x the extended-memory path per frame, on every animation;
- recording at least as many frames a second as FFmpeg, on every animation;
- whole process at least 5x FFmpeg, and fliplay's peak memory under the animation + 8 MB, on
  every animation.
"""

import argparse
import json
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

from goals import Goals
import time

PILLOW_LOOP = r"""
import sys
from PIL import Image
path, passes = sys.argv[1], int(sys.argv[2])
frames = 0
for _ in range(passes):
    with Image.open(path) as im:
        for i in range(im.n_frames):
            im.seek(i)
            im.load()
            frames += 1
print(frames)
"""

# The files like real animations and their steady-state goals against FFmpeg.
LINE_DELTA = "lines.fli"
SHORT_PACKETS = "small.fli"
STEADY_GOALS = {LINE_DELTA: 3.0, SHORT_PACKETS: 8.0}
DISK_GOAL = 1.5
# The whole program's steady-state cost a frame beside the decoder's own on the same frames.
PROGRAM_OVER_DECODER_US = 1.0
DECODER_FRAMES = {LINE_DELTA: "BM_LcAnimation/0", SHORT_PACKETS: "BM_LcAnimation/1"}
RECORD_GOAL = 1.0
WHOLE_GOAL = 5.0
MEMORY_SLACK_MB = 8


def measure(helper, argv, cwd=None):
    """Runs `argv` under the peak_memory helper: wall seconds, the command's own peak kB, stdout."""
    with tempfile.NamedTemporaryFile("r", suffix=".rusage") as report:
        start = time.perf_counter()
        proc = subprocess.run([helper, report.name, *argv], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, cwd=cwd)
        seconds = time.perf_counter() - start
        peak_kb, _, _, code = report.read().split()
    if proc.returncode != 0 or int(code) != 0:
        sys.exit(f"{argv[0]} failed ({code}): {proc.stderr[-400:]}")
    return seconds, int(peak_kb), proc.stdout


def frame_sizes(path):
    """FrameCount from the header, and the size of every frame after frame 1, the ring frame included."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<H", data, 6)[0]
    sizes, at = [], 128
    while at + 16 <= len(data) and len(sizes) <= count:
        size = struct.unpack_from("<I", data, at)[0]
        if size < 16:
            break
        sizes.append(size)
        at += size
    return count, sizes[1:]


def traced_frames(argv, cwd, trace):
    """Runs fliplay with a trace and counts the frames it presented."""
    subprocess.run([argv[0], f"--trace={trace}", *argv[1:]], cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(trace) as f:
        count = sum(1 for line in f if '"event":"frame"' in line)
    os.remove(trace)
    return count


def ffmpeg_frames(progress):
    """The last frame count of FFmpeg's -progress report."""
    frames = [int(line.split("=", 1)[1]) for line in progress.splitlines() if line.startswith("frame=")]
    if not frames:
        sys.exit("ffmpeg reported no frame count")
    return frames[-1]


class Run:
    """One way of decoding an animation: `once(passes)` runs it and returns (seconds, frames, peak kB)."""

    def __init__(self, once):
        self.once = once

    def whole_and_steady(self, passes, seconds, repeats):
        """Median whole-process figures at `passes`, and the steady state against a longer run."""
        first = self.once(passes)
        # The long run grows until it takes at least `seconds` more than the short one, so that
        # start-up's jitter is small beside the difference.
        long_passes = 2 * passes
        while True:
            pilot = self.once(long_passes)
            extra_s = pilot[0] - first[0]
            if extra_s >= seconds or long_passes >= 1024 * passes:
                break
            scale = 1.2 * seconds / extra_s if extra_s > 0.05 * seconds else 4
            long_passes = min(1024 * passes, passes + math.ceil((long_passes - passes) * max(scale, 1.5)))
        shorts, longs = [first], [pilot]
        for _ in range(repeats - 1):
            shorts.append(self.once(passes))
            longs.append(self.once(long_passes))
        for runs in (shorts, longs):
            if len({r[1] for r in runs}) != 1:
                sys.exit(f"runs of the same passes handled different frame counts: {[r[1] for r in runs]}")
        t_short = statistics.median(r[0] for r in shorts)
        t_long = statistics.median(r[0] for r in longs)
        frames_short, frames_long = shorts[0][1], longs[0][1]
        steady = (frames_long - frames_short) / (t_long - t_short) if t_long > t_short else math.inf
        return {"whole": frames_short / t_short, "steady": steady, "frames": frames_short,
                "peak_mb": max(r[2] for r in shorts) / 1024, "long_peak_mb": max(r[2] for r in longs) / 1024}


def fliplay_run(fliplay, helper, work, name, per_pass, disk=False):
    counted = {}

    def once(passes):
        # Frame 1, then `passes` passes of FrameCount frames; the key after the last.
        keys = 1 + per_pass * passes
        argv = [fliplay, "--display=none", "--clock=virtual", f"--keys=f{keys}:esc", "--", "-S0"]
        argv += ["-D", name] if disk else [name]
        if keys not in counted:
            counted[keys] = traced_frames(argv, work, os.path.join(work, name + ".trace"))
        t, peak, _ = measure(helper, argv, cwd=work)
        return t, counted[keys], peak

    return Run(once)


def ffmpeg_run(helper, path):
    def once(passes):
        # FFmpeg reads the ring frame too: FrameCount + 1 frames a loop; its report says.
        t, peak, out = measure(helper, ["ffmpeg", "-nostdin", "-v", "error", "-nostats", "-progress", "pipe:1",
                                        "-stream_loop", str(passes - 1), "-i", path, "-f", "null", "-"])
        return t, ffmpeg_frames(out), peak

    return Run(once)


def pillow_run(helper, path):
    def once(passes):
        t, peak, out = measure(helper, ["/usr/bin/python3", "-c", PILLOW_LOOP, path, str(passes)])
        return t, int(out.strip() or 0), peak

    return Run(once)


def recording_run(helper, argv_for, folder):
    """Recording into an emptied `folder`; the frames are the files it holds afterwards."""

    def once(passes):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        argv, cwd = argv_for(passes)
        t, peak, _ = measure(helper, argv, cwd=cwd)
        frames = sum(1 for n in os.listdir(folder) if n.endswith(".png"))
        return t, frames, peak

    return Run(once)


def decoder_frame_us(build):
    """decoder_bench's time a frame, in microseconds, for the frames of the animations of DECODER_FRAMES."""
    bench = os.path.join(build, "bench", "decoder_bench")
    if not os.path.exists(bench):
        return {}
    out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_filter=BM_LcAnimation",
                          "--benchmark_min_time=0.2"], check=True, capture_output=True, text=True).stdout
    units = {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}
    times = {b["name"]: b["real_time"] * units[b["time_unit"]] for b in json.loads(out)["benchmarks"]
             if b.get("run_type", "iteration") == "iteration"}
    return {name: times[bm] for name, bm in DECODER_FRAMES.items() if bm in times}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-release", help="build folder with fliplay and bench_animations")
    ap.add_argument("--passes", type=int, default=100, help="passes through each animation in the whole-process run")
    ap.add_argument("--steady-seconds", type=float, default=0.5, help="at least how much longer the long run takes")
    ap.add_argument("--repeats", type=int, default=3, help="runs of each kind; the median counts")
    ap.add_argument("--record-passes", type=int, default=1, help="passes recorded in the short recording run")
    ap.add_argument("--work", help="folder for the animations (default: a temporary one)")
    args = ap.parse_args()

    fliplay = os.path.abspath(os.path.join(args.build, "src", "host", "fliplay"))
    maker = os.path.abspath(os.path.join(args.build, "bench", "bench_animations"))
    helper = os.path.abspath(os.path.join(args.build, "bench", "peak_memory"))
    work = args.work or tempfile.mkdtemp(prefix="fliplay-bench-")
    subprocess.run([maker, work], check=True, stdout=subprocess.DEVNULL)
    names = sorted(n for n in os.listdir(work) if n.lower().endswith(".fli"))
    record_dir = os.path.join(work, "recording")

    results = {}
    for name in names:
        path = os.path.join(work, name)
        count, sizes = frame_sizes(path)
        per_pass = max(count, 1)
        measure_args = (args.passes, args.steady_seconds, args.repeats)
        r = {"bytes": os.path.getsize(path), "frames": count,
             "frame_kb": statistics.median(sizes) / 1024 if sizes else 0}
        r["fliplay"] = fliplay_run(fliplay, helper, work, name, per_pass).whole_and_steady(*measure_args)
        r["disk"] = fliplay_run(fliplay, helper, work, name, per_pass, disk=True).whole_and_steady(*measure_args)
        r["ffmpeg"] = ffmpeg_run(helper, path).whole_and_steady(*measure_args)
        r["pillow"] = pillow_run(helper, path).whole_and_steady(*measure_args)
        record_args = (args.record_passes, args.steady_seconds, args.repeats)
        r["fliplay_rec"] = recording_run(helper, lambda passes: (
            [fliplay, "--display=none", "--clock=virtual", f"--record={record_dir}",
             f"--keys=f{1 + per_pass * passes}:esc", "--", "-S0", name], work), record_dir).whole_and_steady(*record_args)
        r["ffmpeg_rec"] = recording_run(helper, lambda passes: (
            ["ffmpeg", "-nostdin", "-v", "error", "-stream_loop", str(passes - 1), "-i", path,
             os.path.join(record_dir, "%06d.png")], work), record_dir).whole_and_steady(*record_args)
        shutil.rmtree(record_dir, ignore_errors=True)
        results[name] = r
        print(f"measured {name}", file=sys.stderr, flush=True)

    def ratio(a, b):
        return a / b if b else math.inf

    print(f"Decoding, frames a second; x = fliplay / other. Medians of {args.repeats} runs; steady state ="
          f" (long run - {args.passes}-pass run) / frames between.")
    print(f"{'animation':<12}{'bytes':>9}{'frames':>7}{'KB/fr':>6} | {'whole':>5}{'fliplay':>9}{'ffmpeg':>8}{'pillow':>8}"
          f"{'x ff':>6}{'x pil':>6} | {'steady':>6}{'fliplay':>9}{'ffmpeg':>8}{'pillow':>8}{'x ff':>6}{'x pil':>6}"
          f" | {'peak MB':>7}{'fl':>5}{'fl long':>8}{'ff':>5}{'pil':>5}")
    for name, r in results.items():
        fl, ff, pil = r["fliplay"], r["ffmpeg"], r["pillow"]
        print(f"{name:<12}{r['bytes']:>9}{r['frames']:>7}{r['frame_kb']:>6.1f} | {'':>5}{fl['whole']:>9.0f}{ff['whole']:>8.0f}"
              f"{pil['whole']:>8.0f}{ratio(fl['whole'], ff['whole']):>6.1f}{ratio(fl['whole'], pil['whole']):>6.1f} |"
              f" {'':>6}{fl['steady']:>9.0f}{ff['steady']:>8.0f}{pil['steady']:>8.0f}"
              f"{ratio(fl['steady'], ff['steady']):>6.1f}{ratio(fl['steady'], pil['steady']):>6.1f} |"
              f" {'':>7}{fl['peak_mb']:>5.1f}{fl['long_peak_mb']:>8.1f}{ff['peak_mb']:>5.1f}{pil['peak_mb']:>5.1f}")

    print()
    print("Playing from disk (-D) against extended memory, per frame in the steady state:")
    print(f"{'animation':<12}{'XMS us':>9}{'-D us':>9}{'-D / XMS':>10}")
    for name, r in results.items():
        xms_us, disk_us = 1e6 / r["fliplay"]["steady"], 1e6 / r["disk"]["steady"]
        print(f"{name:<12}{xms_us:>9.2f}{disk_us:>9.2f}{disk_us / xms_us:>10.2f}")

    print()
    print(f"Recording every frame as PNG, frames a second (whole: {args.record_passes} pass(es); steady as above):")
    print(f"{'animation':<12}{'whole fl':>9}{'ff':>7}{'x ff':>6} | {'steady fl':>10}{'ff':>7}{'x ff':>6}")
    for name, r in results.items():
        fl, ff = r["fliplay_rec"], r["ffmpeg_rec"]
        print(f"{name:<12}{fl['whole']:>9.0f}{ff['whole']:>7.0f}{ratio(fl['whole'], ff['whole']):>6.2f} |"
              f" {fl['steady']:>10.0f}{ff['steady']:>7.0f}{ratio(fl['steady'], ff['steady']):>6.2f}")

    missing = [n for n in STEADY_GOALS if n not in results]
    if missing:
        print()
        print(f"Not in this build's animation set (bench_animations): {', '.join(missing)}; their rows and goals are skipped.")

    print()
    print("Goals:")
    goals = Goals()
    for name, target in STEADY_GOALS.items():
        text = f"steady state >= {target:g}x FFmpeg on {name}"
        if name not in results:
            goals.skip(text, "no such animation")
            continue
        x = ratio(results[name]["fliplay"]["steady"], results[name]["ffmpeg"]["steady"])
        goals.check(text, f"{x:.2f}x", x >= target)
    decoder_us = decoder_frame_us(args.build)
    for name in DECODER_FRAMES:
        text = f"whole program <= decoder + {PROGRAM_OVER_DECODER_US:g} us a frame on {name}, steady state"
        if name not in results or name not in decoder_us:
            goals.skip(text, "no such animation" if name not in results else "no BM_LcAnimation in decoder_bench")
            continue
        program_us = 1e6 / results[name]["fliplay"]["steady"]
        goals.check(text, f"{program_us:.2f} us against {decoder_us[name]:.2f} us",
                    program_us - decoder_us[name] <= PROGRAM_OVER_DECODER_US)
    disk = {n: r["fliplay"]["steady"] / r["disk"]["steady"] for n, r in results.items()}
    worst = max(disk, key=disk.get)
    goals.check(f"-D <= {DISK_GOAL:g}x XMS per frame, steady state, every animation", f"{disk[worst]:.2f}x ({worst})",
                disk[worst] <= DISK_GOAL)
    rec = {n: ratio(r["fliplay_rec"]["steady"], r["ffmpeg_rec"]["steady"]) for n, r in results.items()}
    worst = min(rec, key=rec.get)
    goals.check(f"recording >= {RECORD_GOAL:g}x FFmpeg, steady state, every animation", f"{rec[worst]:.2f}x ({worst})",
                rec[worst] >= RECORD_GOAL)
    whole = {n: ratio(r["fliplay"]["whole"], r["ffmpeg"]["whole"]) for n, r in results.items()}
    worst = min(whole, key=whole.get)
    goals.check(f"whole process >= {WHOLE_GOAL:g}x FFmpeg, every animation", f"{whole[worst]:.1f}x ({worst})",
                whole[worst] >= WHOLE_GOAL)
    over = {n: r["fliplay"]["peak_mb"] - r["bytes"] / 2**20 for n, r in results.items()}
    worst = max(over, key=over.get)
    goals.check(f"fliplay peak memory < animation + {MEMORY_SLACK_MB} MB, every animation",
                f"animation + {over[worst]:.1f} MB ({worst})", over[worst] < MEMORY_SLACK_MB)
    return goals.status()


if __name__ == "__main__":
    sys.exit(main())
