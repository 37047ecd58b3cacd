#!/usr/bin/env bash
# Plays an animation with the window front-end on an Xvfb display, takes a screenshot that
# must show the animation's colours, then ends the player with a key event.
# Usage: window_xvfb.sh FLIPLAY ANIMATION.FLI [FIRST-FRAME.png]
#   FIRST-FRAME.png (optional): a recorded frame whose most common colour must be on screen.
set -euo pipefail
fliplay=$(realpath "$1")
animation=$(realpath "$2")
reference=${3:+$(realpath "$3")}
work=$(mktemp -d)
display=":$((90 + $$ % 100))"
cleanup() {
  [ -n "${player:-}" ] && kill "$player" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp &
xvfb=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY="$display"

(cd "$(dirname "$animation")" && exec "$fliplay" --display=window -S5 "$(basename "$animation")") &
player=$!
sleep 3
kill -0 "$player" 2>/dev/null || { echo "FAIL: the player ended before the screenshot"; exit 1; }

# The screenshot, through ffmpeg's X11 grabber, as a PNG.
ffmpeg -loglevel error -f x11grab -video_size 1024x768 -i "$display" -frames:v 1 "$work/shot.png"
python3 - "$work/shot.png" "$reference" <<'PY' || exit 1
import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("RGB")
colours = shot.getcolors(1 << 24)
lit = [c for n, c in colours if c != (0, 0, 0)]
if not lit:
    sys.exit("FAIL: the screen is black")
if len(sys.argv) > 2 and sys.argv[2]:
    frame = Image.open(sys.argv[2]).convert("RGB")
    common = max(frame.getcolors(1 << 24))[1]
    if common not in {c for _, c in colours}:
        sys.exit(f"FAIL: the animation's colour {common} is not on the screen")
print(f"screenshot: {len(colours)} colours")
PY

# A key event ends the player: xdotool when it is there, else closing the window (Esc).
if command -v xdotool >/dev/null; then
  xdotool search --sync --name fliplay windowactivate --sync key Escape
else
  python3 - <<'PY'
import ctypes, ctypes.util, os
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst"))
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(os.environ["DISPLAY"].encode())
code = x.XKeysymToKeycode(ctypes.c_void_p(d), 0xFF1B)  # XK_Escape
for down in (1, 0):
    xtst.XTestFakeKeyEvent(ctypes.c_void_p(d), code, down, 0)
x.XFlush(ctypes.c_void_p(d))
PY
fi
for _ in $(seq 50); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$player" 2>/dev/null; then echo "FAIL: the player did not end on the key"; exit 1; fi
wait "$player" && status=0 || status=$?
player=
[ "$status" -eq 0 ] || { echo "FAIL: exit $status"; exit 1; }
echo "PASS: window front-end under Xvfb"
