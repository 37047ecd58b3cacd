#!/usr/bin/env bash
# Plays an animation with the window front-end on an Xvfb display of its own (with a window
# manager, which full screen needs), and checks from outside, as a user would see it:
#   - the window shows the animation: a screenshot of it, sampled at the picture's 320 x 200
#     pixel centres, equals one of the frames the player records headless;
#   - the picture is 4:3 and centred, with black bars, also after the window is resized;
#   - F11 and Alt+Enter toggle full screen and back;
#   - Esc pressed in the window ends the player with status 0, and so does closing the window;
#   - the window's title is the file's name and "fliplay", also for a long name played by its
#     host path from another folder, where --display=auto takes the window;
#   - the display server ended under a playing window ends the player with 70, a line saying so
#     and the trace's exit event (not with Xlib's own exit, status 1).
# Usage: window_xvfb.sh FLIPLAY ANIMATION.FLI [SCREENSHOT.png]
#   SCREENSHOT.png (optional): where to keep a screenshot of the playing window.
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ $# -ge 2 ] || fail "usage: window_xvfb.sh FLIPLAY ANIMATION.FLI [SCREENSHOT.png]"
# Debian's Python, where python3-pil puts PIL (a python3 earlier on PATH may lack it).
python=/usr/bin/python3
for tool in Xvfb openbox xdotool xwininfo xprop ffmpeg "$python"; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done
"$python" -c 'import PIL' 2>/dev/null || fail "python3-pil is not installed"
# xprop shows the window's UTF-8 title as it is in a UTF-8 locale.
export LC_ALL=C.UTF-8
fliplay=$(realpath "$1")
animation=$(realpath "$2")
keep=${3:-}
[ -x "$fliplay" ] && [ -f "$animation" ] || fail "no player or no animation"

start_x_work

screen_w=1280 screen_h=1024
start_xvfb "${screen_w}x${screen_h}" "$work"

openbox --sm-disable --config-file /dev/null >"$work/wm.log" 2>&1 &
wm=$!
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 10 wm_ready || { cat "$work/wm.log"; fail "the window manager did not start"; }

# The frames the animation shows, recorded headless: what the window must show.
(cd "$(dirname "$animation")" &&
  "$fliplay" --display=none --clock=virtual --keys=f1000:esc --record="$work/frames" -S5 "$(basename "$animation")") \
  >"$work/record.log" 2>&1 || { cat "$work/record.log"; fail "the headless recording failed"; }

# Starts the player in folder $1 with the arguments after $2, waits for its window and checks
# that its title is $2 (the file's name) and "fliplay". Both are waited for as they happen (the
# window mapped, then its title set), with bounds generous enough for a loaded machine.
start_player() {
  local dir=$1 name=$2
  shift 2
  (cd "$dir" && exec "$fliplay" "$@") >"$work/player.log" 2>&1 </dev/null &
  player=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --class '^fliplay$' | head -n 1) || true
  [ -n "$wid" ] || { cat "$work/player.log"; fail "no window appeared"; }
  local title="" wanted="_NET_WM_NAME = \"$name — fliplay\""
  title_is_wanted() { title=$(xprop -id "$wid" -notype _NET_WM_NAME 2>/dev/null) && [ "$title" = "$wanted" ]; }
  wait_for 30 title_is_wanted || fail "the window's title is $title, not $name — fliplay"
  # Focus for the keys xdotool types (XTEST events go to the focused window).
  xdotool windowactivate --sync "$wid"
}
# The bundled animation from its folder in a window; extra host options, if any, are the arguments.
start_demo() {
  start_player "$(dirname "$animation")" "$(basename "$animation")" --display=window "$@" -S5 "$(basename "$animation")"
}

# Esc typed in the window ends the player with status 0.
end_with_esc() {
  xdotool key Escape
  wait_for 10 eval '! kill -0 "$player" 2>/dev/null' || fail "the player did not end on Esc"
  status=0
  wait "$player" || status=$?
  player=
  [ "$status" -eq 0 ] || { cat "$work/player.log"; fail "exit status $status after Esc"; }
}

# The window's inside: X Y WIDTH HEIGHT on the screen.
geometry() {
  xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
                            /^ *Width/{w=$NF} /^ *Height/{h=$NF} END{print x, y, w, h}'
}
size_is() { [ "$(geometry | cut -d' ' -f3-)" = "$1 $2" ]; }

# Takes screenshots of the window until one matches a recorded frame (the scene changes, so a
# few tries), or fails. The match needs the picture's own colours and at least 32 of them, so a
# black or one-colour window never passes.
check_picture() {
  local what=$1 geom
  for try in 1 2 3 4 5 6; do
    geom=$(geometry)
    ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${screen_w}x${screen_h}" -i "$DISPLAY" \
      -frames:v 1 "$work/shot.png" || fail "no screenshot"
    # shellcheck disable=SC2086
    if "$python" - "$work/shot.png" $geom "$work/frames" >"$work/match.log" 2>&1 <<'PY'; then
import glob, sys
from PIL import Image, ImageChops
shot = Image.open(sys.argv[1]).convert("RGB")
X, Y, W, H = map(int, sys.argv[2:6])
# The picture's place in the window: 4:3, as large as fits, centred.
w, h = W, W * 3 // 4
if h > H:
    w, h = H * 4 // 3, H
x0, y0 = X + (W - w) // 2, Y + (H - h) // 2
px = shot.load()
sample = [px[x0 + (2 * i + 1) * w // 640, y0 + (2 * j + 1) * h // 400] for j in range(200) for i in range(320)]
# Outside the picture the window is black.
bars = [(x, y) for x in range(X, X + W, 4) for y in range(Y, Y + H, 4)
        if not (x0 - 1 <= x <= x0 + w and y0 - 1 <= y <= y0 + h)]
lit = [b for b in bars if px[b] != (0, 0, 0)]
if lit:
    sys.exit(f"the bars around the picture are not black at {lit[:3]}")
colours = len(set(sample))
if colours < 32:
    sys.exit(f"only {colours} colours in the picture")
picture = Image.new("RGB", (320, 200))
picture.putdata(sample)
best, name = 0.0, ""
for f in sorted(glob.glob(sys.argv[6] + "/*.png")):
    # Pixels within 4 of the frame's in every component count as equal.
    diff = ImageChops.difference(picture, Image.open(f).convert("RGB")).point(lambda v: 255 if v > 4 else 0)
    r, g, b = diff.split()
    same = ImageChops.lighter(ImageChops.lighter(r, g), b).histogram()[0] / 64000
    if same > best:
        best, name = same, f
print(f"{W}x{H}: picture {w}x{h}, {colours} colours, {best:.1%} equal to frame {name.split('/')[-1]}")
# Scaling by a fraction blends the edges of the picture's pixels; the centres stay.
sys.exit(0 if best >= 0.85 else f"the picture is no frame of the animation ({best:.1%} at best)")
PY
      echo "  $what: $(cat "$work/match.log")"
      return 0
    fi
    sleep 0.7
  done
  cat "$work/match.log"
  fail "$what: the window does not show the animation"
}

start_demo
kill -0 "$player" 2>/dev/null || fail "the player ended before the screenshot"
read -r _ _ w0 h0 < <(geometry)
[ $((w0 * 3)) -eq $((h0 * 4)) ] || fail "the window opens at ${w0}x${h0}, not 4:3"
check_picture "window"
if [ -n "$keep" ]; then
  read -r x y w h < <(geometry)
  ffmpeg -loglevel error -y -i "$work/shot.png" -vf "crop=$w:$h:$x:$y" "$keep"
fi

for key in F11 alt+Return; do
  xdotool key "$key"
  wait_for 5 size_is "$screen_w" "$screen_h" || fail "$key does not make the window full screen ($(geometry))"
  check_picture "full screen by $key"
  xdotool key "$key"
  wait_for 5 size_is "$w0" "$h0" || fail "$key does not leave full screen ($(geometry))"
done

# Resizable: a wide window gets bars left and right, a tall one above and below.
for size in "800 400" "500 700"; do
  # shellcheck disable=SC2086
  xdotool windowsize "$wid" $size
  # shellcheck disable=SC2086
  wait_for 5 size_is $size || fail "the window cannot be resized to $size ($(geometry))"
  check_picture "resized to ${size/ /x}"
done

end_with_esc
echo "  Esc ends the player: status 0"

# Any file by its host path, from another folder, with the front-end left to auto: with a display
# server and no terminal, the window.
mkdir -p "$work/long folder/anims" "$work/elsewhere"
long="Die Barney_DÉ ünd Co.Fli"
cp "$animation" "$work/long folder/anims/$long"
start_player "$work/elsewhere" "$long" -S5 "../long folder/anims/$long"
check_picture "by its host path"
end_with_esc
echo "  a long name by its path plays in the window chosen by auto: status 0"

# Closing the window, as the window manager asks when its close button is clicked.
start_demo
"$python" - "$wid" <<'PY'
import ctypes, ctypes.util, os, sys
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
d = x.XOpenDisplay(os.environ["DISPLAY"].encode())
window = int(sys.argv[1])
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = window
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
e.xclient.data[1] = 0  # CurrentTime
x.XSendEvent(d, window, 0, 0, ctypes.byref(e))
x.XFlush.argtypes = [ctypes.c_void_p]
x.XFlush(d)
PY
wait_for 10 eval '! kill -0 "$player" 2>/dev/null' || fail "the player did not end when its window was closed"
status=0
wait "$player" || status=$?
player=
[ "$status" -eq 0 ] || { cat "$work/player.log"; fail "exit status $status after closing the window"; }
echo "  closing the window ends the player: status 0"

# Last, as it takes the display away: the X server ends while the window plays.
start_demo --trace="$work/trace.jsonl"
sleep 0.5
# Once, under a loaded machine, Xvfb stayed in its event loop after SIGTERM: SIGKILL takes the
# display away as surely.
kill "$xvfb" 2>/dev/null || true
wait_for 5 eval '! kill -0 "$xvfb" 2>/dev/null' || kill -KILL "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
xvfb=
wait_for 10 eval '! kill -0 "$player" 2>/dev/null' || fail "the player did not end when its display went away"
status=0
wait "$player" || status=$?
player=
[ "$status" -eq 70 ] || { cat "$work/player.log"; fail "exit status $status after the display went away"; }
grep -q "the window's display has gone away" "$work/player.log" || { cat "$work/player.log"; fail "no line about the display"; }
last=$(tail -n 1 "$work/trace.jsonl")
[[ "$last" =~ ^\{\"event\":\"exit\",\"t\":[0-9]+,\"code\":70\}$ ]] || fail "the trace ends with $last, not its exit event"
grep -q '"event":"frame"' "$work/trace.jsonl" || fail "no frame in the trace before the display went away"
echo "  the display going away ends the player: status 70, $last"
echo "PASS: window front-end under Xvfb"
