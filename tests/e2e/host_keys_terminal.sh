#!/usr/bin/env bash
# The host keys in the terminal front-end, in a tmux pane of its own tmux server, struck as a
# terminal sends them (xterm's encoding of function keys with modifiers; ESC ^P for
# Ctrl+Alt+P): pause and go on, a screenshot, a capture, twice, half and the own rate. The
# pane's last row shows the host's state; while paused the player sleeps (CPU checked with a
# generous bound: bench/host_keys.py measures it closely), and stopped by job control and
# brought back with fg it takes the terminal again, still paused; the trace, the shots and the
# recording are then checked by host_keys_check.py. No host key ends the player: Esc does.
# Usage: host_keys_terminal.sh FLIPLAY ANIMATION.FLI
set -euo pipefail
here=$(dirname "$0")
source "$here/common.sh"
[ $# -eq 2 ] || fail "usage: host_keys_terminal.sh FLIPLAY ANIMATION.FLI"
python=/usr/bin/python3
for tool in tmux ffmpeg "$python"; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done
fliplay=$(realpath "$1")
animation=$(realpath "$2")
[ -x "$fliplay" ] && [ -f "$animation" ] || fail "no player or no animation"

start_tmux_server keys
[ -z "${KEEP:-}" ] || trap - EXIT

"${server[@]}" new-session -d -s e2e -x 100 -y 40 "bash --norc --noprofile -i"
"${server[@]}" set-option -t e2e remain-on-exit on >/dev/null
trace="$work/trace.jsonl"
# The job is an sh that waits for the player and then writes its status (the shell itself goes
# on with its line when a job stops).
"${server[@]}" send-keys -t e2e "cd '$(dirname "$animation")' && sh -c 'echo \$\$ > $work/job; \"\$0\" \"\$@\"; echo \$? > $work/status' '$fliplay' --display=terminal --trace='$trace' --shots='$work/shots' --record='$work/record' -S5 '$(basename "$animation")'" Enter
wait_for 10 test -s "$work/job" || fail "the player did not start"
job=$(cat "$work/job")
wait_for 5 pgrep -P "$job" >/dev/null || fail "no player under the job"
pid=$(pgrep -P "$job")
key() { "${server[@]}" send-keys -t e2e -l "$1"; }
last_row() { "${server[@]}" capture-pane -p -t e2e | tail -n 1; }
count() { local n; n=$(grep -c "\"event\":\"$1\"" "$trace" 2>/dev/null) || true; echo "${n:-0}"; }
frames() { count frame; }
host_lines() { count host; }
running() { kill -0 "$pid" 2>/dev/null && [ ! -e "$work/status" ]; }
# Strikes a key and waits for its host line.
strike() {
  local before
  before=$(host_lines)
  key "$1"
  wait_for 5 eval '[ "$(host_lines)" -gt '"$before"' ]' || fail "no host line for $2"
  running || fail "$2 ended the player"
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

wait_for 20 eval '[ "$(frames)" -ge 5 ]' || fail "no frame 5 in the trace"
strike $'\e\x10' "Ctrl+Alt+P (pause)"
wait_for 5 eval 'last_row | grep -q "fliplay — paused"' || fail "the last row shows '$(last_row)', not the pause"
paused_frames=$(frames)
ticks=$(cpu_ticks)
sleep 2
ticks=$(( $(cpu_ticks) - ticks ))
[ "$(frames)" -eq "$paused_frames" ] || fail "frames went on while paused"
# Clock ticks of 10 ms: 2 s at 0.5 % of a core is one. The bound here is generous.
[ "$ticks" -le 10 ] || fail "the paused player used $((ticks * 10)) ms of CPU in 2 s"
echo "  paused 2 s: $((ticks * 10)) ms of CPU, no frame; the last row: $(last_row)"
# Stopped by job control and continued while paused: the player takes the terminal again and
# stays paused, and its keys still come in raw (the going on below).
kill -TSTP -- "-$job"
wait_for 5 sh -c "grep -q '^State:.*T' /proc/$pid/status" || fail "the player did not stop on SIGTSTP"
wait_for 5 eval '[ "$("${server[@]}" display-message -p -t e2e "#{alternate_on}")" = 0 ]' ||
  fail "stopped, the terminal is still in the alternate screen"
"${server[@]}" send-keys -t e2e "fg" Enter
wait_for 5 eval 'last_row | grep -q "fliplay — paused"' || fail "after fg the last row shows '$(last_row)'"
[ "$(frames)" -eq "$paused_frames" ] || fail "frames went on after SIGCONT while paused"
strike $'\e\x10' "Ctrl+Alt+P (go on)"
wait_for 5 eval '! last_row | grep -q paused' || fail "the last row still shows the pause"
sleep 0.5
strike $'\e[15;5~' "Ctrl+F5 (shot)"
strike $'\e[15;7~' "Ctrl+Alt+F5 (capture on)"
sleep 1
strike $'\e[15;7~' "Ctrl+Alt+F5 (capture off)"
strike $'\e[24;5~' "Ctrl+F12 (twice)"
wait_for 5 eval 'last_row | grep -q "fliplay — ×2"' || fail "the last row shows '$(last_row)', not ×2"
sleep 1
strike $'\e[23;5~' "Ctrl+F11 (half)"
strike $'\e[23;5~' "Ctrl+F11 (half again)"
wait_for 5 eval 'last_row | grep -q "fliplay — ×0.5"' || fail "the last row shows '$(last_row)', not ×0.5"
sleep 1.5
strike $'\e[21;5~' "Ctrl+F10 (own rate)"
shown=$(frames)
wait_for 5 eval '[ "$(frames)" -ge $((shown + 3)) ]' || fail "playback did not go on"
"${server[@]}" send-keys -t e2e Escape
wait_for 10 test -s "$work/status" || fail "the player did not end on Esc"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
"$python" "$here/host_keys_check.py" "$trace" "$work/shots" "$work/record"
echo "PASS: host keys in the terminal"
