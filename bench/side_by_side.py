#!/usr/bin/python3
"""Decodes the same writer-made animations with fliplay, FFmpeg and Pillow, side by side.

For each animation it decodes every frame, many passes, with each decoder in one process and
reports frames per second, the ratio fliplay / other, and each process's peak memory. Each is
given as the whole process's figure and as the steady state: a run of a tenth of the passes is
timed too, and the frames between the two runs divide the time between them, so start-up does not
count.
fliplay runs headless in virtual time at -S0, so its figure is decoding and frame handling with no
pacing; FFmpeg decodes to the null muxer; Pillow seeks through every frame and loads it.

Frames per second divide the frames each decoder really handled: fliplay's are counted from the
frame events of a traced run with the same keys (the timed run writes no trace), FFmpeg's from its
own progress report, Pillow's from n_frames over the passes. Peak memory is the child process's
ru_maxrss (bench/peak_memory): its whole resident set at its largest, shared libraries included.

fliplay keeps DOS's rules, so its file name holds 13 characters at most: it runs in the
animation's folder and gets the base name.
"""

import argparse
import os
import subprocess
import sys
import tempfile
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


def frame_count(path):
    with open(path, "rb") as f:
        header = f.read(8)
    return header[6] | (header[7] << 8)


def traced_frames(argv, cwd, trace):
    """Runs fliplay with a trace and counts the frames it presented."""
    subprocess.run([argv[0], f"--trace={trace}", *argv[1:]], cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(trace) as f:
        return sum(1 for line in f if '"event":"frame"' in line)


def ffmpeg_frames(progress):
    """The last frame count of FFmpeg's -progress report."""
    frames = [int(line.split("=", 1)[1]) for line in progress.splitlines() if line.startswith("frame=")]
    if not frames:
        sys.exit("ffmpeg reported no frame count")
    return frames[-1]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-release", help="build folder with fliplay and bench_animations")
    ap.add_argument("--passes", type=int, default=100, help="passes through each animation")
    ap.add_argument("--work", help="folder for the animations (default: a temporary one)")
    args = ap.parse_args()

    fliplay = os.path.abspath(os.path.join(args.build, "src", "host", "fliplay"))
    maker = os.path.abspath(os.path.join(args.build, "bench", "bench_animations"))
    helper = os.path.abspath(os.path.join(args.build, "bench", "peak_memory"))
    work = args.work or tempfile.mkdtemp(prefix="fliplay-bench-")
    subprocess.run([maker, work], check=True, stdout=subprocess.DEVNULL)
    names = sorted(n for n in os.listdir(work) if n.lower().endswith(".fli"))

    # Steady state leaves start-up out: (a long run - a short run) / the frames between. The
    # FLI_LC goals are set on the steady state of the animations like real ones.
    short_passes = max(1, args.passes // 10)
    steady_goals = {"lines.fli": 3, "small.fli": 8}

    print(f"{'animation':<12}{'bytes':>10}{'frames':>7}{'decoded fl/ff/pil':>20} | {'fliplay f/s':>12}{'ffmpeg f/s':>12}{'pillow f/s':>12}"
          f" | {'x ffmpeg':>9}{'x pillow':>9} | {'steady fl':>10}{'steady ff':>10}{'steady pil':>11}{'x ffmpeg':>9}{'x pillow':>9}"
          f" | {'fliplay MB':>10}{'ffmpeg MB':>10}{'pillow MB':>10}")
    ok = True
    for name in names:
        path = os.path.join(work, name)
        size = os.path.getsize(path)
        per_pass = max(frame_count(path), 1)

        def run_fliplay(passes):
            # Frame 1, then `passes` passes of FrameCount frames; the key after the last.
            keys = 1 + per_pass * passes
            argv = [fliplay, "--display=none", "--clock=virtual", f"--keys=f{keys}:esc", "--", "-S0", name]
            frames = traced_frames(argv, work, os.path.join(work, name + ".trace"))
            t, peak, _ = measure(helper, argv, cwd=work)
            return frames, t, peak

        def run_ffmpeg(passes):
            # FFmpeg reads the ring frame too: FrameCount + 1 frames a loop; its report says.
            t, peak, out = measure(helper, ["ffmpeg", "-nostdin", "-v", "error", "-nostats", "-progress", "pipe:1",
                                       "-stream_loop", str(passes - 1), "-i", path, "-f", "null", "-"])
            return ffmpeg_frames(out), t, peak

        def run_pillow(passes):
            t, peak, out = measure(helper, ["/usr/bin/python3", "-c", PILLOW_LOOP, path, str(passes)])
            return int(out.strip() or 0), t, peak

        results = {}
        for who, run in (("fliplay", run_fliplay), ("ffmpeg", run_ffmpeg), ("pillow", run_pillow)):
            frames, t, peak = run(args.passes)
            short_frames, short_t, _ = run(short_passes)
            steady = (frames - short_frames) / (t - short_t) if t > short_t and frames > short_frames else float("inf")
            results[who] = (frames, frames / t, steady, peak / 1024)
        (frames, fliplay_fps, fliplay_steady, fliplay_mb) = results["fliplay"]
        (ff_frames, ffmpeg_fps, ffmpeg_steady, ffmpeg_mb) = results["ffmpeg"]
        (pil_frames, pillow_fps, pillow_steady, pillow_mb) = results["pillow"]

        ratio_ff = fliplay_fps / ffmpeg_fps
        ratio_pil = fliplay_fps / pillow_fps if pillow_fps else float("inf")
        steady_ff = fliplay_steady / ffmpeg_steady
        steady_pil = fliplay_steady / pillow_steady if pillow_steady else float("inf")
        memory_ok = fliplay_mb < size / 2**20 + 8
        ok &= ratio_ff >= 5 and memory_ok and steady_ff >= steady_goals.get(name, 0)
        decoded = f"{frames}/{ff_frames}/{pil_frames}"
        print(f"{name:<12}{size:>10}{per_pass:>7}{decoded:>20} | {fliplay_fps:>12.0f}{ffmpeg_fps:>12.0f}{pillow_fps:>12.0f}"
              f" | {ratio_ff:>9.1f}{ratio_pil:>9.1f} | {fliplay_steady:>10.0f}{ffmpeg_steady:>10.0f}{pillow_steady:>11.0f}"
              f"{steady_ff:>9.1f}{steady_pil:>9.1f} | {fliplay_mb:>10.1f}{ffmpeg_mb:>10.1f}{pillow_mb:>10.1f}")
    print("goals (fliplay >= 5x FFmpeg; steady state >= 3x FFmpeg on lines.fli, >= 8x on small.fli;"
          " peak memory < animation + 8 MB):", "met" if ok else "NOT met")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
