#!/usr/bin/python3
"""Measures the terminal front-end's pictures: traffic and CPU, for sixel, kitty and half blocks.

Two parts:
- Encoding (bench/terminal_encode) on the frames the player records of the demo and of the
  line-delta files lines.fli and small.fli (bench_animations): bytes a frame as sent, only what
  changed, against a whole frame's encoding, and the encoding time a frame; with libsixel in the
  build, its encoder on the same frames (the palette given, no diffusion) beside ours.
- Playback: the player in real time at -S5 on a pseudo-terminal of 80 x 30 cells and 640 x 480
  pixels that reads everything at once, with --terminal=sixel, kitty and blocks: bytes a second
  written to the terminal and the player's CPU (user + system over wall time) while it plays, from
  2 s into the run to its last half second. With sixel, whose CPU the goal is on, each file is
  played three times and the median run is shown, the other two beside it: from run to run the
  kernel's part alone moves by most of a point. Beside it, the floor: the kernel's CPU for a
  writer that writes the same bytes a second and does nothing else.

Goals: with sixel at 640 x 480, at most 3 % of a core at -S5 on the demo and on lines.fli; on
the line-delta files, the bytes a frame sent at most a quarter of a whole frame's encoding on
average, for sixel and kitty.
"""

import argparse
import fcntl
import os
import pty
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

from goals import Goals

UNIT_S = 256 / 1_193_182  # one ClockTime unit in seconds
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
SETTLE_S = 2.0  # the start of a run: the process, the program's start, the first whole picture
SIXEL_RUNS = 3  # runs of each file with sixel, of which the median counts


def record(fliplay, folder, name, frames):
    subprocess.run([fliplay, "--display=none", "--clock=virtual", "--passes=1", f"--record={frames}", name],
                   cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def encode(tool, frames):
    out = subprocess.run([tool, frames], check=True, capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines():
        name, count, delta, whole, us = line.split()
        rows[name] = {"frames": int(count), "delta": float(delta), "whole": float(whole), "us": float(us)}
    return rows


def cpu_seconds(pid):
    """CPU seconds of a running process, all its threads: the kernel's exact count of the time
    they ran, and its user and system times. Those two are sampled at each clock tick, which
    for a process that runs in short bursts is a few dozen samples over a run, and they serve
    only to split the exact count."""
    exact = time.clock_gettime(((~pid) << 3) | 2)  # the process's CPU clock (clock_getcpuclockid)
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return exact, int(fields[11]) / CLOCK_TICKS, int(fields[12]) / CLOCK_TICKS


def read_pty(pid, master, seconds):
    """Reads everything the child writes to the pseudo-terminal at once, until it ends. Returns
    its exit status and, while it plays (from SETTLE_S on to half a second before the end, so
    that neither its start nor its end is counted), bytes a second and user and system CPU as
    percentages of a core; and its CPU over the whole run, start and end included."""
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 80, 640, 480))
    start = time.monotonic()
    written = 0
    done = 0
    marks = []  # (time, bytes, CPU, user, system) at the window's start and end
    while True:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                data = os.read(master, 1 << 16)
            except OSError:
                break
            if not data:
                break
            written += len(data)
        now = time.monotonic() - start
        if len(marks) < 2 and now >= (SETTLE_S, seconds - 0.5)[len(marks)]:
            try:
                marks.append((now, written) + cpu_seconds(pid))
            except OSError:
                pass
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done:
            break
    if not done:
        _, status, usage = os.wait4(pid, 0)
    os.close(master)
    whole = (usage.ru_utime + usage.ru_stime) / (time.monotonic() - start) * 100
    if len(marks) < 2:
        sys.exit("a run ended before its measurement did")
    (t0, b0, c0, u0, s0), (t1, b1, c1, u1, s1) = marks
    wall = t1 - t0
    cpu = (c1 - c0) / wall * 100
    sampled = (u1 - u0) + (s1 - s0)
    user = cpu * (u1 - u0) / sampled if sampled > 0 else cpu
    return os.waitstatus_to_exitcode(status), (b1 - b0) / wall, user, cpu - user, whole


def play_on_pty(fliplay, folder, name, graphics, seconds):
    """Bytes a second and CPU (user, system) of one real-time run on a pseudo-terminal."""
    stop = int(seconds / UNIT_S)
    argv = [fliplay, "--display=terminal", f"--terminal={graphics}", "--clock=real", f"--keys=t{stop}:esc",
            "--", "-S5", name]
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.environ["TERM"] = "xterm-256color"
        os.environ["COLORTERM"] = "truecolor"
        for n in ("TMUX", "DISPLAY", "WAYLAND_DISPLAY", "TERM_PROGRAM"):
            os.environ.pop(n, None)
        os.execv(fliplay, argv)
    status, rate, user, system, whole = read_pty(pid, master, seconds)
    if status != 0:
        sys.exit(f"the {graphics} run of {name} failed")
    return rate, user, system, whole


def write_only(rate, seconds, frame_s=325 * UNIT_S):
    """The floor under a picture's CPU: a writer that encodes nothing and writes `rate` bytes a
    second to the same pseudo-terminal, a frame's worth each -S5 frame, as the player's writer
    does (one blocking write a frame, through a description of its own). Its system CPU is the
    kernel's part of carrying them."""
    frame = bytes(range(63, 127)) * (int(rate * frame_s) // 64 + 1)
    frame = frame[:int(rate * frame_s)]
    pid, master = pty.fork()
    if pid == 0:
        tty = sys.stdout.fileno()
        tty_attrs = termios.tcgetattr(tty)
        tty_attrs[1] &= ~termios.OPOST  # as while a picture shows
        termios.tcsetattr(tty, termios.TCSANOW, tty_attrs)
        tty = os.open(os.ttyname(tty), os.O_WRONLY | os.O_NOCTTY)
        due = time.monotonic()
        end = due + seconds
        while due < end:
            view = memoryview(frame)
            while view:
                view = view[os.write(tty, view):]
            due += frame_s
            time.sleep(max(0.0, due - time.monotonic()))
        os._exit(0)
    _, written, user, system, _ = read_pty(pid, master, seconds)
    return written, user, system


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-bench", help="build folder with fliplay and the bench tools")
    ap.add_argument("--seconds", type=float, default=12,
                    help=f"seconds of each real-time run, of which the CPU is measured from {SETTLE_S:g} s on")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    fliplay = os.path.join(build, "src/host/fliplay")
    tool = os.path.join(build, "bench/terminal_encode")
    goals = Goals()
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([os.path.join(build, "bench/bench_animations"), work], check=True, stdout=subprocess.DEVNULL)
        files = [(os.path.join(build, "demo"), "DEMO.FLI"), (work, "lines.fli"), (work, "small.fli")]
        print(f"{'file':10} {'encoder':15} {'frames':>6} {'sent/frame':>11} {'whole/frame':>12} {'ratio':>6} {'ms/frame':>9}")
        encoded = {}
        for folder, name in files:
            frames = os.path.join(work, "frames-" + name)
            record(fliplay, folder, name, frames)
            encoded[name] = encode(tool, frames)
            for enc, r in encoded[name].items():
                print(f"{name:10} {enc:15} {r['frames']:6} {r['delta']:11.0f} {r['whole']:12.0f} "
                      f"{r['delta'] / r['whole']:6.2f} {r['us'] / 1000:9.2f}")
        print()
        print(f"{'file':10} {'terminal':8} {'bytes/s':>10} {'CPU %':>6} {'user':>6} {'system':>6} {'whole run':>9}")
        cpu = {}
        rates = {}
        spreads = []
        for folder, name in files[:2]:
            for graphics in ("sixel", "kitty", "blocks"):
                runs = [play_on_pty(fliplay, folder, name, graphics, args.seconds)
                        for _ in range(SIXEL_RUNS if graphics == "sixel" else 1)]
                runs.sort(key=lambda r: r[1] + r[2])
                rate, user, system, whole = runs[len(runs) // 2]
                cpu[(name, graphics)] = user + system
                rates[(name, graphics)] = rate
                print(f"{name:10} {graphics:8} {rate:10.0f} {user + system:6.2f} {user:6.2f} {system:6.2f} {whole:9.2f}")
                if len(runs) > 1:
                    spreads.append(f"  {name} with {graphics}: the median of {len(runs)} runs, whose CPU was "
                                   + ", ".join(f"{r[1] + r[2]:.2f}" for r in runs) + " %")
        print("\n".join(spreads))
        print()
        floors = {}
        for name in ("DEMO.FLI", "lines.fli"):
            rate, user, system = write_only(rates[(name, "sixel")], args.seconds)
            floors[name] = system
            print(f"  writing {name}'s sixel rate ({rate:.0f} bytes/s) and nothing else: system {system:.2f} %, "
                  f"user {user:.2f} % (a Python loop)")
        print()
        for name in ("DEMO.FLI", "lines.fli"):
            load = cpu[(name, "sixel")]
            goals.check(f"sixel at 640 x 480, -S5, {name}: CPU at most 3 % of a core",
                        f"{load:.2f} % (the kernel alone carrying its bytes: {floors[name]:.2f} %)", load <= 3)
        for enc in ("sixel", "sixel-xterm", "kitty"):
            ratios = [encoded[n][enc]["delta"] / encoded[n][enc]["whole"] for n in ("lines.fli", "small.fli")]
            mean = sum(ratios) / len(ratios)
            goals.check(f"{enc} on line-delta files: bytes a frame at most 1/4 of a whole frame",
                        f"{mean:.3f} on average (lines {ratios[0]:.3f}, small {ratios[1]:.3f})", mean <= 0.25)
        if "libsixel-whole" in encoded["DEMO.FLI"]:
            ours, lib = encoded["DEMO.FLI"]["sixel"], encoded["DEMO.FLI"]["libsixel-whole"]
            print(f"  libsixel against ours on the demo's whole frames: {lib['us'] / ours['us']:.1f} times the time, "
                  f"{lib['whole'] / ours['whole']:.2f} times the bytes")
    return goals.status()


if __name__ == "__main__":
    sys.exit(main())
