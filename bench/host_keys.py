#!/usr/bin/python3
"""Measures what the host keys cost and how true they keep the clock, in real time at -S5.

Pause: the terminal front-end plays sprites.fli (of bench_animations) in a tmux pane of a tmux
server of its own; after a second the pause key (ESC ^P, Ctrl+Alt+P as a terminal sends it)
is struck, and over --pause seconds of the pause the player's CPU time (user + system, from
/proc) and its voluntary context switches (each sleep it wakes from) are counted. Then it goes
on, and the frame after the pause must be as late as the pause was long: the trace's wall
clock between the frames around it, less the pause, is one period.

Rate: headless, --time-scale=2 and --time-scale=0.5 for --seconds each; each frame interval on
the host's wall clock (the trace's "wall_ns") against the scaled period, in ClockTime units of
the host's (1 unit = 214.6 us). The first interval is left out: frame 2 follows frame 1 at once.

Goals: paused, under 0.5 % of a core; the frame after the pause within one unit of its place;
at either rate, a mean deviation within 0.2 units of the scaled period.
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile
import time

from goals import Goals

UNIT_S = 256 / 1_193_182
PERIOD_UNITS = 5 * 65
TICKS = os.sysconf("SC_CLK_TCK")


def frames_of(trace):
    with open(trace) as f:
        return [e for e in map(json.loads, f) if e["event"] in ("frame", "host")]


def cpu_and_switches(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime
    with open(f"/proc/{pid}/status") as f:
        switches = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
    return ticks / TICKS, switches


def measure_pause(fliplay, work, name, pause_s):
    server = ["tmux", "-L", f"fliplay-hostkeys-{os.getpid()}", "-f", "/dev/null"]
    trace = os.path.join(work, "pause.trace")
    pid_file = os.path.join(work, "pause.pid")
    done = os.path.join(work, "pause.done")
    for f in (trace, pid_file, done):
        if os.path.exists(f):
            os.remove(f)
    argv = [fliplay, "--display=terminal", f"--trace={trace}", "--", "-S5", name]
    inner = "sh -c 'echo $$ > " + shlex.quote(pid_file) + "; exec \"$0\" \"$@\"' " + " ".join(map(shlex.quote, argv))
    script = f"cd {shlex.quote(work)} && {inner}; echo $? > {shlex.quote(done)}"
    env = dict(os.environ)
    env.pop("TMUX", None)
    subprocess.run(server + ["new-session", "-d", "-s", "keys", "-x", "120", "-y", "40", "sh", "-c", script],
                   check=True, env=env)
    try:
        deadline = time.monotonic() + 10
        while not (os.path.exists(pid_file) and os.path.getsize(pid_file)):
            if time.monotonic() > deadline:
                sys.exit("the terminal run did not start")
            time.sleep(0.05)
        pid = int(open(pid_file).read())
        time.sleep(1)
        send = lambda keys: subprocess.run(server + ["send-keys", "-t", "keys", "-l", keys], check=True, env=env)
        send("\x1b\x10")
        time.sleep(0.3)  # the key's way in
        cpu0, sw0 = cpu_and_switches(pid)
        start = time.monotonic()
        time.sleep(pause_s)
        cpu1, sw1 = cpu_and_switches(pid)
        span = time.monotonic() - start
        send("\x1b\x10")
        time.sleep(1)
        subprocess.run(server + ["send-keys", "-t", "keys", "Escape"], check=True, env=env)
        deadline = time.monotonic() + 10
        while not (os.path.exists(done) and os.path.getsize(done)):
            if time.monotonic() > deadline:
                sys.exit("the terminal run did not end")
            time.sleep(0.05)
    finally:
        subprocess.run(server + ["kill-server"], stderr=subprocess.DEVNULL, env=env)
    events = frames_of(trace)
    host = [e for e in events if e["event"] == "host"]
    if [e["action"] for e in host] != ["pause", "go on"]:
        sys.exit(f"host lines {host}")
    at = events.index(host[0])
    before = next(e for e in reversed(events[:at]) if e["event"] == "frame")
    after = next(e for e in events[events.index(host[1]):] if e["event"] == "frame")
    paused_ns = host[1]["wall_ns"] - host[0]["wall_ns"]
    late_units = (after["wall_ns"] - before["wall_ns"] - paused_ns) / 1e9 / UNIT_S - PERIOD_UNITS
    return (cpu1 - cpu0) / span * 100, (sw1 - sw0) / span, paused_ns / 1e9, late_units


def measure_rate(fliplay, work, name, scale, seconds):
    trace = os.path.join(work, f"rate-{scale}.trace")
    stop = int(seconds * scale / UNIT_S)  # the script's clock is the emulated one
    subprocess.run([fliplay, "--display=none", f"--time-scale={scale}", f"--trace={trace}", f"--keys=t{stop}:esc",
                    "--", "-S5", name], cwd=work, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    frames = [e for e in frames_of(trace) if e["event"] == "frame"][1:]
    wanted = PERIOD_UNITS / scale
    real = [(b["wall_ns"] - a["wall_ns"]) / 1e9 / UNIT_S for a, b in zip(frames, frames[1:])]
    deviations = [abs(r - wanted) for r in real]
    return len(real), sum(real) / len(real), sum(deviations) / len(deviations), max(deviations)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-release", help="build folder with fliplay and the bench tools")
    ap.add_argument("--fliplay", help="the player to measure (default: the build folder's)")
    ap.add_argument("--pause", type=float, default=10, help="seconds of pause to measure")
    ap.add_argument("--seconds", type=float, default=6, help="seconds of playback at each rate")
    args = ap.parse_args()
    fliplay = os.path.abspath(args.fliplay or os.path.join(args.build, "src", "host", "fliplay"))
    maker = os.path.abspath(os.path.join(args.build, "bench", "bench_animations"))
    work = tempfile.mkdtemp(prefix="fliplay-hostkeys-")
    subprocess.run([maker, work], check=True, stdout=subprocess.DEVNULL)
    name = "sprites.fli"

    goals = Goals()
    cpu, wakeups, paused, late = measure_pause(fliplay, work, name, args.pause)
    print(f"paused {paused:.2f} s in the terminal: {cpu:.3f} % of a core, {wakeups:.1f} wake-ups/s;"
          f" the frame after it {late:+.2f} units from its place")
    goals.check("paused: CPU < 0.5 % of a core", f"{cpu:.3f} %", cpu < 0.5)
    goals.check("the frame after a pause: as late as the pause was long, within 1 unit", f"{late:+.2f} units",
                abs(late) < 1)
    for scale in (2, 0.5):
        n, mean, mean_dev, worst = measure_rate(fliplay, work, name, scale, args.seconds)
        print(f"--time-scale={scale} -S5 headless: {n} intervals, mean {mean:.3f} units for"
              f" {PERIOD_UNITS / scale:g}, mean deviation {mean_dev:.3f}, worst {worst:.2f}")
        goals.check(f"--time-scale={scale}: mean deviation within 0.2 units of the scaled period",
                    f"{mean_dev:.3f} units", mean_dev < 0.2)
    return goals.status()


if __name__ == "__main__":
    sys.exit(main())
