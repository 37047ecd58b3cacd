#!/usr/bin/python3
"""Runs decoder_bench and checks the decoder's goals against its figures.

Each chunk type's time a frame is set beside memcpy and memset of a whole picture: FLI_COPY within
1.5x memcpy, FLI_BLACK within 1.5x memset, FLI_BRUN and FLI_LC within 4x memcpy on incompressible
content (BM_BrunIncompressible, BM_LcDense). Frames of line deltas like real animations'
(BM_LcScene, when the build has it) at most 6 ns a packet, the worst of its cases.
"""

import argparse
import json
import os
import subprocess
import sys

from goals import Goals

NS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
PACKET_GOAL_NS = 6.0
COPY_GOAL = 1.5
INCOMPRESSIBLE_GOAL = 4.0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-release", help="build folder with decoder_bench")
    ap.add_argument("--min-time", type=float, default=0.2, help="seconds each benchmark runs at least")
    args = ap.parse_args()

    bench = os.path.join(args.build, "bench", "decoder_bench")
    out = subprocess.run([bench, "--benchmark_format=json", f"--benchmark_min_time={args.min_time}"],
                         check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    ns = {b["name"]: b["real_time"] * NS[b["time_unit"]] for b in runs}
    packet_ns = {b["name"]: b["time_per_packet"] * 1e9 for b in runs if "time_per_packet" in b}

    print(f"{'benchmark':<28}{'ns a frame':>12}{'ns a packet':>12}")
    for name, t in ns.items():
        per_packet = f"{packet_ns[name]:>12.2f}" if name in packet_ns else ""
        print(f"{name:<28}{t:>12.0f}{per_packet}")

    print()
    print("Goals:")
    goals = Goals()
    scene = {n: v for n, v in packet_ns.items() if n.startswith("BM_LcScene/")}
    text = f"FLI_LC <= {PACKET_GOAL_NS:g} ns a packet on frames like real animations' (BM_LcScene)"
    if scene:
        worst = max(scene, key=scene.get)
        goals.check(text, f"{scene[worst]:.2f} ns ({worst})", scene[worst] <= PACKET_GOAL_NS)
    else:
        goals.skip(text, "this decoder_bench has no BM_LcScene")
    for name, base, limit in (("BM_Copy", "BM_Memcpy64000", COPY_GOAL), ("BM_Black", "BM_Memset64000", COPY_GOAL),
                              ("BM_BrunIncompressible", "BM_Memcpy64000", INCOMPRESSIBLE_GOAL),
                              ("BM_LcDense", "BM_Memcpy64000", INCOMPRESSIBLE_GOAL)):
        text = f"{name} <= {limit:g}x {base}"
        if name in ns and base in ns:
            goals.check(text, f"{ns[name] / ns[base]:.2f}x", ns[name] / ns[base] <= limit)
        else:
            goals.skip(text, "not in this decoder_bench")
    return goals.status()


if __name__ == "__main__":
    sys.exit(main())
