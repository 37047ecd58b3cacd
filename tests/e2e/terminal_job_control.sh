#!/usr/bin/env bash
# The terminal across job control, in a tmux pane with an interactive bash: the player, playing
# the animation with the terminal front-end and a trace, is stopped with `kill -TSTP`. While it
# is stopped the shell has its terminal as before the player (`stty -a` shows `icanon echo`,
# the settings are those from before, the main screen, the cursor shown). `fg` brings the
# picture back, written again without output processing (`-opost`), and the emulated clock has
# stood while the player was stopped: no two frames of the trace are further apart than a
# second of ClockTime, though the stop lasted two. Then Ctrl-Z typed in the pane is a key for
# the program, which ends playback: exit status 0, the shell reports no stopped job, and the
# settings are those from before.
# Usage: terminal_job_control.sh FLIPLAY ANIMATION.FLI
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ $# -eq 2 ] || fail "usage: terminal_job_control.sh FLIPLAY ANIMATION.FLI"
command -v tmux >/dev/null || fail "tmux is not installed (scripts/install-deps installs it)"
fliplay=$(realpath "$1")
animation=$(realpath "$2")
[ -x "$fliplay" ] && [ -f "$animation" ] || fail "no player or no animation"

start_tmux_server jobs
cp "$animation" "$work/ANIM.FLI"

"${server[@]}" new-session -d -s jobs -x 80 -y 30 -c "$work" "bash --norc --noprofile -i"
pane=jobs:0
type_line() { "${server[@]}" send-keys -t "$pane" "$1" Enter; }
query() { "${server[@]}" display-message -p -t "$pane" "$1"; }
picture_shown() {
  [ "$(query '#{alternate_on}')" = 1 ] && [ "$("${server[@]}" capture-pane -p -t "$pane" | grep -c $'\u2580')" -ge 10 ]
}
frames() { grep -c '"event":"frame"' "$work/trace.jsonl" 2>/dev/null || echo 0; }
main_screen() { [ "$(query '#{alternate_on}')" = 0 ]; }
frames_beyond() { [ "$(frames)" -gt "$1" ]; }

# The job is an sh that waits for the player and then writes its status (the shell itself goes
# on with its line when the job stops); job control stops the whole job, as Ctrl-Z on a cooked
# terminal would.
type_line "stty -g > stty-before; sh -c 'echo \$\$ > job; \"$fliplay\" --display=terminal --trace=trace.jsonl -S5 ANIM.FLI 2> err; echo \$? > status'"
wait_for 20 picture_shown || { "${server[@]}" capture-pane -p -t "$pane"; fail "no picture"; }
wait_for 5 test -s "$work/job" || fail "no process id"
job=$(cat "$work/job")
pid=$(pgrep -P "$job")

kill -TSTP -- "-$job"
wait_for 5 sh -c "grep -q '^State:.*T' /proc/$pid/status" || fail "the player did not stop"
wait_for 5 main_screen || fail "stopped, the terminal is still in the alternate screen"
type_line "stty -g > stty-stopped; stty -a > stty-a"
wait_for 5 test -s "$work/stty-a" || fail "no stty -a while stopped"
grep -qE '(^|[ ;])icanon( |$)' "$work/stty-a" && grep -qE '(^|[ ;])echo( |$)' "$work/stty-a" ||
  fail "stopped, the terminal is left raw: $(cat "$work/stty-a")"
cmp -s "$work/stty-before" "$work/stty-stopped" ||
  fail "stopped, the terminal settings differ: $(cat "$work/stty-before") -> $(cat "$work/stty-stopped")"
[ "$(query '#{cursor_flag}')" = 1 ] || fail "stopped, the cursor is hidden"
before=$(frames)
sleep 2
[ "$(frames)" = "$before" ] || fail "frames were presented while the player was stopped"

type_line "fg"
wait_for 10 picture_shown || { "${server[@]}" capture-pane -p -t "$pane"; fail "no picture after fg"; }
wait_for 10 frames_beyond "$((before + 5))" || fail "playback did not go on after fg"
tty=$(query '#{pane_tty}')
stty -F "$tty" -a | grep -qE '(^|[ ;])-opost( |$)' || fail "after fg, the picture is written with output processing"

# Ctrl-Z is the program's key: playback ends, the player is not stopped.
"${server[@]}" send-keys -t "$pane" C-z
wait_for 10 test -s "$work/status" || fail "Ctrl-Z did not end playback (the player is $(grep State /proc/$pid/status 2>/dev/null))"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status"), not 0: $(cat "$work/err")"
[ ! -s "$work/err" ] || fail "standard error says: $(cat "$work/err")"
type_line "stty -g > stty-after"
wait_for 5 test -s "$work/stty-after" || fail "no stty -g after the player"
cmp -s "$work/stty-before" "$work/stty-after" ||
  fail "after the player, the terminal settings differ: $(cat "$work/stty-before") -> $(cat "$work/stty-after")"

# ClockTime counts 1,193,182 / 256 units a second: the largest step between two frames stays
# well under one second although the player stood still for two.
largest=$(grep '"event":"frame"' "$work/trace.jsonl" | sed 's/.*"t":\([0-9-]*\).*/\1/' |
  awk 'NR > 1 && $1 - last > max { max = $1 - last } { last = $1 } END { print max + 0 }')
[ "$largest" -lt 4661 ] || fail "the emulated clock went on while the player was stopped: a step of $largest units"
echo "PASS: stopped with the terminal given back, continued with the picture back; largest step $largest units; Ctrl-Z a key"
