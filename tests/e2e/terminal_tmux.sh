#!/usr/bin/env bash
# Plays an animation with the terminal front-end in a tmux pane of its own tmux server, checks
# that the pane shows the picture (rows of coloured half-block cells), ends it with a key sent by
# send-keys, and checks that the pane's terminal is given back: the same terminal settings as
# before, the normal screen, the cursor shown.
# Usage: terminal_tmux.sh FLIPLAY ANIMATION.FLI
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ $# -eq 2 ] || fail "usage: terminal_tmux.sh FLIPLAY ANIMATION.FLI"
fliplay=$(realpath "$1")
animation=$(realpath "$2")
[ -x "$fliplay" ] && [ -f "$animation" ] || fail "no player or no animation"

start_tmux_server e2e

columns=100
rows=40
"${server[@]}" new-session -d -s e2e -x "$columns" -y "$rows" "bash --norc --noprofile"
"${server[@]}" set-option -t e2e remain-on-exit on >/dev/null
pane() { "${server[@]}" capture-pane -p "$@" -t e2e; }
# The terminal's settings as the shell leaves them for a command, before and after the player.
"${server[@]}" send-keys -t e2e "stty -g > '$work/stty-before'; cd '$(dirname "$animation")' && '$fliplay' --display=terminal -S5 '$(basename "$animation")'; echo \$? > '$work/status'; stty -g > '$work/stty-after'" Enter

# The picture: the player draws with the upper half block U+2580, one cell row per two picture
# rows, scaled to the pane (99 x 37 cells at 8:3 in a 100 x 40 pane). Its cells carry colours, and
# many of them: the moving scene, not the black screen the program starts from.
count_colours() {
  grep -oE $'\e\\[(38|48);(5;[0-9]+|2;[0-9]+;[0-9]+;[0-9]+)m' "$work/pane-colours" | sort -u | wc -l
}
picture_shown() {
  pane -e > "$work/pane-colours"
  [ "$(grep -c $'\u2580' "$work/pane-colours")" -ge 30 ] && [ "$(count_colours)" -ge 16 ]
}
wait_for 20 picture_shown || { cat -v "$work/pane-colours" | head -5; fail "no picture of 16 or more colours in the pane ($(count_colours) colours)"; }
colours=$(count_colours)
[ "$("${server[@]}" display-message -p -t e2e '#{alternate_on}')" = 1 ] || fail "the picture is not in the alternate screen"
[ ! -e "$work/status" ] || fail "the player ended before the key"

# Nothing but the picture's cells and the black border is on the screen.
if pane | grep -q '[[:alnum:]]'; then pane; fail "text on the picture screen"; fi

"${server[@]}" send-keys -t e2e Escape
wait_for 10 test -s "$work/stty-after" || fail "the player did not end on the key"
status=$(cat "$work/status")
[ "$status" = 0 ] || fail "exit status $status"
# Raw mode undone: exactly the settings it found.
cmp -s "$work/stty-before" "$work/stty-after" ||
  fail "the terminal settings changed: $(cat "$work/stty-before") -> $(cat "$work/stty-after")"
# The alternate screen has been left and the cursor is shown again.
[ "$("${server[@]}" display-message -p -t e2e '#{alternate_on}')" = 0 ] || fail "still in the alternate screen"
[ "$("${server[@]}" display-message -p -t e2e '#{cursor_flag}')" = 1 ] || fail "the cursor is still hidden"
pane | grep -q "display=terminal" || { pane; fail "the shell's screen is not back"; }
echo "PASS: terminal front-end in tmux ($colours colours)"
