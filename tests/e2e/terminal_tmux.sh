#!/usr/bin/env bash
# Plays an animation with the terminal front-end in a tmux pane, checks that the pane shows a
# picture (half-block cells), ends it with a key sent by send-keys, and checks that the pane's
# terminal is given back (normal screen, echo on).
# Usage: terminal_tmux.sh FLIPLAY ANIMATION.FLI
set -euo pipefail
fliplay=$(realpath "$1")
animation=$(realpath "$2")
work=$(mktemp -d)
session="fliplay-e2e-$$"
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$work"' EXIT

tmux new-session -d -s "$session" -x 100 -y 40 "bash --norc --noprofile"
tmux send-keys -t "$session" "cd '$(dirname "$animation")' && '$fliplay' --display=terminal -S5 '$(basename "$animation")'; echo \"status=\$?\" > '$work/status'; stty -a > '$work/stty'" Enter

# Wait for the picture: the player draws with the upper half block U+2580.
for _ in $(seq 100); do
  tmux capture-pane -p -t "$session" > "$work/pane"
  grep -q $'\u2580' "$work/pane" && break
  sleep 0.1
done
grep -q $'\u2580' "$work/pane" || { echo "FAIL: no picture in the pane"; cat "$work/pane"; exit 1; }
tmux capture-pane -p -e -t "$session" > "$work/pane-colours"
grep -q $'\e\[38;' "$work/pane-colours" || { echo "FAIL: the picture has no colours"; exit 1; }

tmux send-keys -t "$session" Escape
for _ in $(seq 50); do
  [ -s "$work/stty" ] && break
  sleep 0.1
done
[ -s "$work/stty" ] || { echo "FAIL: the player did not end on a key"; exit 1; }
grep -q '^status=0$' "$work/status" || { echo "FAIL: exit $(cat "$work/status")"; exit 1; }
# Raw mode undone: canonical input and echo are back on.
grep -Eq '(^| )icanon( |$)' "$work/stty" && grep -Eq '(^| )echo( |$)' "$work/stty" ||
  { echo "FAIL: the terminal was left in raw mode"; cat "$work/stty"; exit 1; }
# The alternate screen has been left: the prompt line with the command is visible again.
tmux capture-pane -p -t "$session" > "$work/pane-after"
grep -q "display=terminal" "$work/pane-after" || { echo "FAIL: still in the alternate screen"; exit 1; }
echo "PASS: terminal front-end in tmux"
