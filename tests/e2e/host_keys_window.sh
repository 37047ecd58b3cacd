#!/usr/bin/env bash
# The host keys in the window front-end, on an Xvfb display of its own with a window manager,
# struck with xdotool: Pause and Ctrl+Alt+P, Ctrl+F5, Ctrl+Alt+F5, Ctrl+F12, Ctrl+F11, Ctrl+F10,
# and Ctrl+F1, the help.
# The window's title ends with the host's state; while paused the player sleeps (CPU checked
# with a generous bound); the trace, the shots and the recording are then checked by
# host_keys_check.py. No host key ends the player, and F11 alone still toggles full screen.
# Usage: host_keys_window.sh FLIPLAY ANIMATION.FLI
set -euo pipefail
here=$(dirname "$0")
source "$here/common.sh"
[ $# -eq 2 ] || fail "usage: host_keys_window.sh FLIPLAY ANIMATION.FLI"
python=/usr/bin/python3
for tool in Xvfb openbox xdotool xprop xwininfo setxkbmap ffmpeg "$python"; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done
export LC_ALL=C.UTF-8
fliplay=$(realpath "$1")
animation=$(realpath "$2")
[ -x "$fliplay" ] && [ -f "$animation" ] || fail "no player or no animation"

start_x_work

start_xvfb 1280x1024 "$work"
# X's keymap makes Ctrl+Alt+F1 to F12 the server's own (console switching), which a window never
# sees; without that, as a user who wants Ctrl+Alt+F5 sets it, the key reaches the window.
setxkbmap -option srvrkeys:none
openbox --sm-disable --config-file /dev/null >"$work/wm.log" 2>&1 &
wm=$!
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 10 wm_ready || { cat "$work/wm.log"; fail "the window manager did not start"; }

trace="$work/trace.jsonl"
name=$(basename "$animation")
(cd "$(dirname "$animation")" &&
  exec "$fliplay" --display=window --trace="$trace" --shots="$work/shots" --record="$work/record" -S5 "$name") \
  >"$work/player.log" 2>&1 </dev/null &
player=$!
wid=$(timeout 10 xdotool search --sync --onlyvisible --class '^fliplay$' | head -n 1) || true
[ -n "$wid" ] || { cat "$work/player.log"; fail "no window appeared"; }
xdotool windowactivate --sync "$wid"
title() { xprop -id "$wid" -notype _NET_WM_NAME | sed 's/^_NET_WM_NAME = "\(.*\)"$/\1/'; }
count() { local n; n=$(grep -c "\"event\":\"$1\"" "$trace" 2>/dev/null) || true; echo "${n:-0}"; }
frames() { count frame; }
host_lines() { count host; }
running() { kill -0 "$player" 2>/dev/null; }
strike() {
  local before
  before=$(host_lines)
  xdotool key "$1"
  wait_for 5 eval '[ "$(host_lines)" -gt '"$before"' ]' || fail "no host line for $1"
  running || { cat "$work/player.log"; fail "$1 ended the player"; }
}
title_is() { [ "$(title)" = "$name — fliplay$1" ]; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$player/stat"; }

wait_for 20 eval '[ "$(frames)" -ge 5 ]' || fail "no frame 5 in the trace"
strike Pause
wait_for 5 title_is " — paused" || fail "the title is '$(title)', not paused"
paused_frames=$(frames)
ticks=$(cpu_ticks)
sleep 2
ticks=$(( $(cpu_ticks) - ticks ))
[ "$(frames)" -eq "$paused_frames" ] || fail "frames went on while paused"
[ "$ticks" -le 10 ] || fail "the paused player used $((ticks * 10)) ms of CPU in 2 s"
echo "  paused 2 s: $((ticks * 10)) ms of CPU, no frame; the title: $(title)"
strike ctrl+alt+p
wait_for 5 title_is "" || fail "the title is '$(title)' after going on"
sleep 0.5
strike ctrl+F5
strike ctrl+alt+F5
wait_for 5 title_is " — capturing" || fail "the title is '$(title)' while capturing"
sleep 1
strike ctrl+alt+F5
strike ctrl+F12
wait_for 5 title_is " — ×2" || fail "the title is '$(title)', not ×2"
sleep 1
strike ctrl+F11
strike ctrl+F11
wait_for 5 title_is " — ×0.5" || fail "the title is '$(title)', not ×0.5"
sleep 1.5
strike ctrl+F10
wait_for 5 title_is "" || fail "the title is '$(title)' at the own rate"
shown=$(frames)
wait_for 5 eval '[ "$(frames)" -ge $((shown + 3)) ]' || fail "playback did not go on"
# Ctrl+F1: the keys in a message box over the window; the clock stands still until it closes.
strike ctrl+F1
# SDL's X11 message box names itself in a way xdotool's search does not read; xwininfo does.
help_box() {
  local tree
  tree=$(xwininfo -root -tree)
  awk '/"fliplay keys"/{print $1; exit}' <<<"$tree"
}
wait_for 10 eval '[ -n "$(help_box)" ]' || fail "no help box appeared"
box=$(help_box)
shown=$(frames)
sleep 0.5
[ "$(frames)" -eq "$shown" ] || fail "frames went on while the help showed"
xdotool windowactivate --sync "$box" key Return
wait_for 5 eval '[ -z "$(help_box)" ]' || fail "the help box did not close on Return"
xdotool windowactivate --sync "$wid"
wait_for 5 eval '[ "$(frames)" -ge $((shown + 3)) ]' || fail "playback did not go on after the help"
running || fail "the help ended the player"
echo "  Ctrl+F1: the help box, the clock still while it showed"
# F11 alone is still the window's own: full screen, and back.
read -r _ _ w0 _ < <(xwininfo -id "$wid" | awk '/^ *Width/{w=$NF} /^ *Height/{h=$NF} END{print 0, 0, w, h}')
xdotool key F11
wait_for 5 eval '[ "$(xwininfo -id "$wid" | awk "/^ *Width/{print \$NF}")" = 1280 ]' || fail "F11 no longer goes full screen"
xdotool key F11
wait_for 5 eval '[ "$(xwininfo -id "$wid" | awk "/^ *Width/{print \$NF}")" = "$w0" ]' || fail "F11 does not leave full screen"
xdotool key Escape
wait_for 10 eval '! running' || fail "the player did not end on Esc"
status=0
wait "$player" || status=$?
player=
[ "$status" -eq 0 ] || { cat "$work/player.log"; fail "exit status $status"; }
"$python" "$here/host_keys_check.py" "$trace" "$work/shots" "$work/record"
echo "PASS: host keys in the window"
