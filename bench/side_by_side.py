#!/usr/bin/python3
"""Decodes the same writer-made animations with fliplay, FFmpeg and Pillow, side by side.

For each animation it decodes every frame, many passes, with each decoder in one process and
reports frames per second, the ratio fliplay / other, and each process's peak memory.
fliplay runs headless in virtual time at -S0, so its figure is decoding and frame handling with no
pacing; FFmpeg decodes to the null muxer; Pillow seeks through every frame and loads it.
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


def measure(argv):
    """Runs `argv` in a child of a fresh Python, so ru_maxrss is that command's alone."""
    probe = (
        "import resource,subprocess,sys,time\n"
        "t=time.perf_counter()\n"
        "p=subprocess.run(sys.argv[1:],stdin=subprocess.DEVNULL,stdout=subprocess.PIPE,stderr=subprocess.PIPE)\n"
        "e=time.perf_counter()-t\n"
        "sys.stderr.write(p.stderr.decode(errors='replace'))\n"
        "print(e, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, p.returncode)\n"
        "sys.stdout.write(p.stdout.decode(errors='replace'))\n"
    )
    proc = subprocess.run([sys.executable, "-c", probe, *argv], capture_output=True, text=True)
    first, _, rest = proc.stdout.partition("\n")
    seconds, peak_kb, code = first.split()
    if int(code) != 0:
        sys.exit(f"{argv[0]} failed ({code}): {proc.stderr[-400:]}")
    return float(seconds), int(peak_kb), rest, proc.stderr


def frame_count(path):
    with open(path, "rb") as f:
        header = f.read(8)
    return header[6] | (header[7] << 8)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-release", help="build folder with fliplay and bench_animations")
    ap.add_argument("--passes", type=int, default=40, help="passes through each animation")
    ap.add_argument("--work", help="folder for the animations (default: a temporary one)")
    args = ap.parse_args()

    fliplay = os.path.join(args.build, "src", "host", "fliplay")
    maker = os.path.join(args.build, "bench", "bench_animations")
    work = args.work or tempfile.mkdtemp(prefix="fliplay-bench-")
    subprocess.run([maker, work], check=True, stdout=subprocess.DEVNULL)
    names = sorted(n for n in os.listdir(work) if n.lower().endswith(".fli"))

    print(f"{'animation':<12}{'bytes':>10}{'frames':>8} | {'fliplay f/s':>12}{'ffmpeg f/s':>12}{'pillow f/s':>12}"
          f" | {'x ffmpeg':>9}{'x pillow':>9} | {'fliplay MB':>10}{'ffmpeg MB':>10}{'pillow MB':>10}")
    ok = True
    for name in names:
        path = os.path.join(work, name)
        size = os.path.getsize(path)
        per_pass = max(frame_count(path), 1)

        # fliplay: frame 1, then `passes` passes of FrameCount frames; the key after the last.
        frames = 1 + per_pass * args.passes
        t, peak, _, _ = measure([fliplay, "--display=none", "--clock=virtual", f"--keys=f{frames}:esc",
                                 "--", "-S0", path])
        fliplay_fps, fliplay_mb = frames / t, peak / 1024

        # FFmpeg reads the ring frame too: FrameCount + 1 frames a loop.
        ff_frames = (per_pass + 1) * args.passes
        t, peak, _, _ = measure(["ffmpeg", "-nostdin", "-v", "error", "-stream_loop", str(args.passes - 1),
                                 "-i", path, "-f", "null", "-"])
        ffmpeg_fps, ffmpeg_mb = ff_frames / t, peak / 1024

        t, peak, out, _ = measure(["/usr/bin/python3", "-c", PILLOW_LOOP, path, str(args.passes)])
        pillow_fps, pillow_mb = int(out.strip() or 0) / t, peak / 1024

        ratio_ff = fliplay_fps / ffmpeg_fps
        ratio_pil = fliplay_fps / pillow_fps if pillow_fps else float("inf")
        memory_ok = fliplay_mb < size / 2**20 + 8
        ok &= ratio_ff >= 5 and memory_ok
        print(f"{name:<12}{size:>10}{per_pass:>8} | {fliplay_fps:>12.0f}{ffmpeg_fps:>12.0f}{pillow_fps:>12.0f}"
              f" | {ratio_ff:>9.1f}{ratio_pil:>9.1f} | {fliplay_mb:>10.1f}{ffmpeg_mb:>10.1f}{pillow_mb:>10.1f}")
    print("goals (fliplay >= 5x FFmpeg, peak memory < animation + 8 MB):", "met" if ok else "NOT met")


if __name__ == "__main__":
    main()
