#!/usr/bin/env bash
# Plays a known picture in a real terminal on an Xvfb display of its own, with --terminal left
# to its default (auto), and checks a screenshot of it as a user would see it:
#   - xterm as a VT340 with 256 colour registers and mlterm: sixel images; kitty: its graphics
#     protocol. Every one of the picture's 200 rows and 80 column bands is shown at its place in
#     a 4:3 rectangle, in its colour: within 1 % (and the terminal's rounding) of the DAC value
#     for sixel's percentages, the exact 8-bit widening for kitty;
#   - tmux (in that same xterm): half blocks, which cannot show 200 rows on a 60-row screen;
#   - Esc ends the player with status 0, and the picture is gone from the screen.
# Usage: terminal_images.sh FLIPLAY FLIMAKE xterm|kitty|mlterm|tmux [SCREENSHOT.png]
# Exits 77 (skipped) when the terminal is not installed.
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ $# -ge 3 ] || fail "usage: terminal_images.sh FLIPLAY FLIMAKE xterm|kitty|mlterm|tmux [SCREENSHOT.png]"
fliplay=$(realpath "$1")
flimake=$(realpath "$2")
terminal=$3
keep=${4:-}
python=/usr/bin/python3
needed=xterm
[ "$terminal" = tmux ] || needed=$terminal
for tool in "$needed" tmux; do
  [ "$tool" = tmux ] && [ "$terminal" != tmux ] && continue
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps installs it)"; exit 77; }
done
for tool in Xvfb openbox xdotool import "$python"; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done
"$python" -c 'import PIL' 2>/dev/null || fail "python3-pil is not installed"

work=$(mktemp -d)
xvfb= wm= term_pid=
tmux_server=(tmux -L "fliplay-images-$$-$RANDOM" -f /dev/null)
stop() { if [ -n "$1" ] && kill "$1" 2>/dev/null; then wait "$1" 2>/dev/null || true; fi; }
cleanup() {
  if [ "$terminal" = tmux ]; then "${tmux_server[@]}" kill-server 2>/dev/null || true; fi
  stop "$term_pid"
  stop "$wm"
  stop "$xvfb"
  rm -rf "$work"
}
trap cleanup EXIT

# The picture: the left half one colour a row (index y), the right half one colour every four
# columns (index 200 + (x - 160) / 4); no colour near black or white, so neither the screen
# around it nor a window's border is taken for it. A second frame moves rows 80 to 119 of the
# left half by 100 colours, so that the terminal is sent what changed, both ways, and must show
# each frame whole.
"$python" - "$work/telling.png" "$work/telling2.png" <<'PY'
import sys
from PIL import Image
palette = []
for i in range(256):
    # 6-bit values, neighbours at least 5 apart in red, widened to 8 bits as the VGA's are.
    for v in (8 + (i * 5) % 48, 8 + (i * 11) % 48, 8 + (i // 4) % 48 + (i % 4) * 2):
        palette.append(v << 2 | v >> 4)
for name, moved in ((sys.argv[1], False), (sys.argv[2], True)):
    img = Image.new("P", (320, 200))
    img.putdata([(y + 100) % 200 if moved and x < 160 and 80 <= y < 120 else y if x < 160 else 200 + (x - 160) // 4
                 for y in range(200) for x in range(320)])
    img.putpalette(palette)
    img.save(name)
PY
# About 280 ms a frame: each stays long enough to be seen.
"$flimake" --speed=20 "$work/TELLING.FLI" "$work/telling.png" "$work/telling2.png" >/dev/null

start_xvfb 1280x1024 "$work"
unset TMUX COLORTERM TERM_PROGRAM
openbox --sm-disable --config-file /dev/null >"$work/wm.log" 2>&1 &
wm=$!
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 10 wm_ready || { cat "$work/wm.log"; fail "the window manager did not start"; }

# The player in the terminal; its exit status lands in $work/status.
# The terminal stays open after, to be looked at.
play="cd '$work' && '$fliplay' --display=terminal TELLING.FLI 2>'$work/err'; echo \$? > '$work/status'; exec sleep 60"
case $terminal in
  xterm)
    xterm -ti vt340 -xrm 'XTerm*numColorRegisters: 256' -geometry 160x60+0+0 -e bash -c "$play" >"$work/term.log" 2>&1 & ;;
  mlterm)
    mlterm -g 100x40+0+0 -e bash -c "$play" >"$work/term.log" 2>&1 & ;;
  kitty)
    LIBGL_ALWAYS_SOFTWARE=1 kitty --config NONE -o linux_display_server=x11 -o remember_window_size=no \
      -o initial_window_width=960 -o initial_window_height=720 bash -c "$play" >"$work/term.log" 2>&1 & ;;
  tmux)
    xterm -ti vt340 -xrm 'XTerm*numColorRegisters: 256' -geometry 160x60+0+0 \
      -e "${tmux_server[@]}" new-session "bash -c \"$play\"" >"$work/term.log" 2>&1 & ;;
  *) fail "unknown terminal $terminal" ;;
esac
term_pid=$!

# Finds the picture in a screenshot and checks it; prints what it found. With `gone`, checks
# that no picture is left.
check() {
  import -display "$DISPLAY" -window root "$work/shot.png" 2>/dev/null || return 1
  "$python" - "$work/telling.png" "$work/telling2.png" "$work/shot.png" "$terminal" "${1:-}" "$work/seen" \
    >"$work/check.log" 2>&1 <<'PY'
import sys
from PIL import Image
source = Image.open(sys.argv[1])
want = [tuple(source.getpalette()[3 * i:3 * i + 3]) for i in range(256)]
frames = [source.load(), Image.open(sys.argv[2]).load()]
shot = Image.open(sys.argv[3]).convert("RGB")
px = shot.load()
terminal, mode, seen = sys.argv[4], sys.argv[5], sys.argv[6]
W, H = shot.size
# Sixel carries percentages (1 % of the DAC value and the terminal's rounding); kitty is exact.
tolerance = 0 if terminal == "kitty" else 4
def near(a, b, t):
    return all(abs(x - y) <= t for x, y in zip(a, b))
# The picture's pixels: colours of its palette, give or take the tolerance.
palette = set()
for (r, g, b) in want:
    for dr in range(-4, 5):
        for dg in range(-4, 5):
            for db in range(-4, 5):
                palette.add((r + dr, g + dg, b + db))
def ours(c):
    return c in palette
step = 4
xs = [x for x in range(0, W, step) if sum(ours(px[x, y]) for y in range(0, H, 16)) > 2]
ys = [y for y in range(0, H, step) if sum(ours(px[x, y]) for x in range(0, W, 16)) > 2]
if mode == "gone":
    print("picture cells left:", len(xs), len(ys))
    sys.exit(0 if len(xs) < 3 else 1)
if len(xs) < 40 or len(ys) < 30:
    print("no picture yet"); sys.exit(1)
# Refine the edges to the pixel.
x0, x1, y0, y1 = xs[0], xs[-1], ys[0], ys[-1]
midy, midx = (y0 + y1) // 2, (x0 + x1) // 2
while x0 > 0 and ours(px[x0 - 1, midy]): x0 -= 1
while x1 + 1 < W and ours(px[x1 + 1, midy]): x1 += 1
while y0 > 0 and ours(px[x0 + 2, y0 - 1]): y0 -= 1
while y1 + 1 < H and ours(px[x0 + 2, y1 + 1]): y1 += 1
w, h = x1 - x0 + 1, y1 - y0 + 1
print("picture at", x0, y0, "size", w, "x", h, "ratio %.4f" % (w / h))
# Every source row on the left, every column band on the right, at its centre, as one frame
# or the other shows them.
def compare(src):
    rows, bands, worst = 0, 0, 0
    for y in range(200):
        c = px[x0 + int(80.5 * w / 320), y0 + int((y + 0.5) * h / 200)]
        e = want[src[80, y]]
        worst = max(worst, max(abs(a - b) for a, b in zip(c, e)))
        rows += near(c, e, tolerance)
    for band in range(40):
        x = 160 + band * 4 + 2
        c = px[x0 + int((x + 0.5) * w / 320), y0 + int(100.5 * h / 200)]
        bands += near(c, want[src[x, 100]], tolerance)
    return rows, bands, worst
shown = None
for n, src in enumerate(frames):
    rows, bands, worst = compare(src)
    print("frame", n + 1, ": rows in place", rows, "of 200; column bands", bands, "of 40; worst difference", worst)
    if rows == 200 and bands == 40:
        shown = n + 1
if abs(w / h - 4 / 3) > 0.01 or h < 300 or not shown:
    sys.exit(1)
with open(seen, "a") as f:
    f.write(f"{shown}\n")
# Done once each frame has been seen whole.
sys.exit(0 if set(open(seen).read().split()) == {"1", "2"} else 1)
PY
}

# Polls `check` for at most $1 seconds of the clock (a check takes a while itself).
check_within() {
  local deadline=$((SECONDS + $1))
  shift
  until check "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

if [ "$terminal" = tmux ]; then
  # tmux shows no images: its pane holds half-block cells, and no image reaches the screen.
  blocks() { [ "$("${tmux_server[@]}" capture-pane -p -t 0 2>/dev/null | grep -o $'\u2580' | wc -l)" -ge 1000 ]; }
  wait_for 30 blocks || { cat "$work/err" "$work/term.log" 2>/dev/null; fail "tmux: no half blocks in the pane"; }
  if check; then cat "$work/check.log"; fail "tmux: an image reached the screen"; fi
  echo "picture in half blocks: $("${tmux_server[@]}" capture-pane -p -t 0 | grep -o $'\u2580' | wc -l) cells" > "$work/check.log"
elif ! check_within 30; then
  cat "$work/check.log" "$work/err" "$work/term.log" 2>/dev/null | head -20
  [ -n "$keep" ] && cp "$work/shot.png" "$keep"
  fail "$terminal: the screenshot does not show the picture at 4:3 in its colours"
fi
found=$(cat "$work/check.log")
[ -n "$keep" ] && cp "$work/shot.png" "$keep"

# Esc to the terminal's window ends the player; the picture goes with it.
wid=$(xdotool search --sync --onlyvisible --pid "$term_pid" 2>/dev/null | head -n 1 || true)
[ -n "$wid" ] || wid=$(xdotool getactivewindow)
xdotool windowactivate --sync "$wid" 2>/dev/null || true
xdotool key Escape
wait_for 10 test -s "$work/status" || fail "$terminal: the player did not end on Esc"
[ "$(cat "$work/status")" = 0 ] || fail "$terminal: exit status $(cat "$work/status"): $(cat "$work/err")"
check_within 5 gone || { cat "$work/check.log"; fail "$terminal: the picture stayed after the player ended"; }
echo "PASS: $terminal: $(echo "$found" | tr '\n' ' ')"
