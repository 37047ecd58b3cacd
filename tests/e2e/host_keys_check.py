#!/usr/bin/python3
"""Checks a real-time run at -S5 in which a user struck every host key, from its trace, its
shots folder and its --record folder (see host_keys_terminal.sh and host_keys_window.sh):

  - the host lines come in the order struck: pause, go on, shot, capture on and off, the rates;
  - the frame after the pause is as late as the pause was long (on the host's wall clock), the
    frames after it keep their period, and the program's own clock saw no pause;
  - at twice the rate the frames come at half the period, at half the rate at twice;
  - the screenshot is byte for byte the recorded PNG of the frame it names;
  - the capture decodes to the recorded frames it spans;
  - frames went on after the last host key: none of them ended playback.
Usage: host_keys_check.py TRACE SHOTS RECORD
"""
import json
import os
import subprocess
import sys

from PIL import Image

UNIT_NS = 256 * 1e9 / 1193182
# What a busy machine may add to one frame's wait: generous, yet far below the pause of 2 s.
SLACK_NS = 40e6
PERIOD_UNITS = 5 * 65
PERIOD_NS = PERIOD_UNITS * UNIT_NS


def fail(message):
    sys.exit(f"FAIL: {message}")


trace_path, shots, record = sys.argv[1:4]
events = [json.loads(line) for line in open(trace_path)]
frames = [e for e in events if e["event"] == "frame"]
# The window's help (Ctrl+F1) is checked by its script.
host = [e for e in events if e["event"] == "host" and e["action"] != "help"]
actions = [e["action"] for e in host]
expected = ["pause", "go on", "shot", "capture", "capture", "rate", "rate", "rate", "rate"]
if actions != expected:
    fail(f"host lines {actions}, not {expected}")
if [e["rate"] for e in host if e["action"] == "rate"] != [2, 1, 0.5, 1]:
    fail(f"rates {[e for e in host if e['action'] == 'rate']}")
if events[-1] != {"event": "exit", "t": events[-1]["t"], "code": 0}:
    fail(f"the run ended with {events[-1]}")


def frame_after(e):
    """The first frame presented after host line e."""
    at = events.index(e)
    return next(x for x in events[at:] if x["event"] == "frame")


def frame_before(e):
    at = events.index(e)
    return next(x for x in reversed(events[:at]) if x["event"] == "frame")


# The pause: the running wait goes on where it stood, so the frame after it comes one pause
# later than it would have; nothing is made up after it.
pause, go_on = host[0], host[1]
paused_ns = go_on["wall_ns"] - pause["wall_ns"]
if not 1.5e9 < paused_ns < 4e9:
    fail(f"the pause lasted {paused_ns / 1e9:.2f} s")
if pause["t"] != go_on["t"]:
    fail(f"the emulated clock moved while paused: {pause['t']} to {go_on['t']}")
before, after = frame_before(pause), frame_after(go_on)
late_ns = after["wall_ns"] - before["wall_ns"] - paused_ns
if abs(late_ns - PERIOD_NS) > SLACK_NS:
    fail(f"frame {after['n']} came {late_ns / 1e6:.1f} ms after frame {before['n']} besides the pause, not one period")
if abs(after["t"] - before["t"] - PERIOD_UNITS) > SLACK_NS / UNIT_NS:
    fail(f"the program saw {after['t'] - before['t']} units between frames {before['n']} and {after['n']}")
following = [f for f in frames if after["n"] <= f["n"] <= after["n"] + 5]
for a, b in zip(following, following[1:]):
    if abs(b["wall_ns"] - a["wall_ns"] - PERIOD_NS) > SLACK_NS:
        fail(f"frame {b['n']} came {(b['wall_ns'] - a['wall_ns']) / 1e6:.1f} ms after frame {a['n']}")
print(f"  pause: {paused_ns / 1e9:.2f} s; frame {after['n']} came {late_ns / 1e6:.1f} ms after frame {before['n']}"
      f" besides it (period {PERIOD_NS / 1e6:.1f} ms), the frames after on time")

# The rates: the mean interval of the frames between two rate lines.
rates = [e for e in host if e["action"] == "rate"]
for start, end in zip(rates, rates[1:]):
    if start["rate"] == 1:
        continue  # struck on the way to half the rate
    span = [f for f in frames if start["wall_ns"] < f["wall_ns"] < end["wall_ns"]][1:]
    if len(span) < 4:
        fail(f"too few frames at rate {start['rate']}")
    mean = (span[-1]["wall_ns"] - span[0]["wall_ns"]) / (len(span) - 1)
    wanted = PERIOD_NS / start["rate"]
    if abs(mean - wanted) > 0.1 * wanted:
        fail(f"at rate {start['rate']} frames came every {mean / 1e6:.1f} ms, not {wanted / 1e6:.1f}")
    print(f"  rate {start['rate']}: a frame every {mean / 1e6:.1f} ms ({wanted / 1e6:.1f} wanted)")

# The screenshot: the recording's own PNG of the frame on the screen.
shot = host[2]
recorded = os.path.join(record, f"{shot['frame']:06d}.png")
if os.path.dirname(shot["file"]) != os.path.abspath(shots) and os.path.dirname(shot["file"]) != shots:
    fail(f"the shot went to {shot['file']}")
if open(shot["file"], "rb").read() != open(recorded, "rb").read():
    fail(f"{shot['file']} is not {recorded}")
with Image.open(shot["file"]) as im:
    if im.size != (320, 200) or im.mode != "P":
        fail(f"the shot is {im.size} {im.mode}")
print(f"  shot: {os.path.basename(shot['file'])} is frame {shot['frame']}'s recorded PNG")

# The capture: the frames after the one on the screen at its start, to its last.
on, off = host[3], host[4]
if not (on["on"] and not off["on"] and on["file"] == off["file"]):
    fail(f"capture lines {on} {off}")
raw = subprocess.run(["ffmpeg", "-v", "error", "-i", on["file"], "-fps_mode", "passthrough", "-f", "rawvideo",
                      "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
size = 320 * 200 * 3
decoded = [raw[i:i + size] for i in range(0, len(raw), size)]
spanned = list(range(on["frame"] + 1, off["frame"] + 1))
if len(decoded) != len(spanned):
    fail(f"the capture has {len(decoded)} frames, not the {len(spanned)} of frames {spanned[0]} to {spanned[-1]}")
for n, got in zip(spanned, decoded):
    with Image.open(os.path.join(record, f"{n:06d}.png")) as im:
        if im.convert("RGB").tobytes() != got:
            fail(f"the capture's frame for frame {n} is not the recorded one")
print(f"  capture: {os.path.basename(on['file'])} is frames {spanned[0]} to {spanned[-1]} as recorded")

last_host = max(events.index(e) for e in host)
after_keys = [e for e in events[last_host:] if e["event"] == "frame"]
if len(after_keys) < 3:
    fail("playback did not go on after the last host key")
print(f"  {len(frames)} frames, {len(after_keys)} after the last host key; exit 0")
