#!/usr/bin/env bash
# Every way out of a terminal run gives the terminal back. Each case plays an animation with the
# terminal front-end in a tmux window of its own (all at once, on one tmux server of our own),
# ends it in its own way and then checks, in that pane: the exit status; the line on standard
# error; `stty -a` showing `icanon echo`, and the settings exactly as before the player; tmux
# reporting the main screen and a visible cursor. The ways out:
#   - each signal whose default is to end the process, sent from outside: 128 + its number;
#   - SIGPIPE and SIGXFSZ sent from outside: ignored, the animation plays on until Esc: 0;
#   - standard output a pipe whose reader has gone, the animation cut short: the player's own
#     status (Runtime error 100; its message is lost with the pipe);
#   - the pane killed under the player, plain and under nohup (SIGHUP ignored): 129;
#   - the pane killed while the player records a video (the shell's SIGHUP and the hang-up's
#     come together, one stop): 129, and the video is complete and decodes, with no .part left.
# Usage: terminal_signals.sh FLIPLAY ANIMATION.FLI
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ $# -eq 2 ] || fail "usage: terminal_signals.sh FLIPLAY ANIMATION.FLI"
fliplay=$(realpath "$1")
animation=$(realpath "$2")
[ -x "$fliplay" ] && [ -f "$animation" ] || fail "no player or no animation"

start_tmux_server signals

cp "$animation" "$work/ANIM.FLI"
# Half the animation: read from disk (-D), it ends in Runtime error 100 after some seconds of
# playing.
head -c $(($(stat -c %s "$animation") / 2)) "$animation" > "$work/CUT.FLI"

signals=(HUP INT QUIT ALRM TERM USR1 USR2 VTALRM PROF XCPU IO PWR RTMIN RTMIN+5 RTMAX)
# The case that ends by itself first, so its picture is seen before it ends.
cases=(broken-pipe "${signals[@]}" PIPE XFSZ pane-killed pane-record nohup)

play="'$fliplay' --display=terminal -S5 ANIM.FLI"
# The command line each case types into its pane, in the folder of the animations. A signal
# goes to the process id of the sh that execs the player; a case whose pane is killed runs under
# an sh that outlives the pane to tell the status.
command_for() {
  local name=$1 dir="$work/$1"
  local before="stty -g > '$dir/stty-before'" after="stty -g > '$dir/stty-after'; stty -a > '$dir/stty-a'"
  case $name in
    broken-pipe)
      echo "$before; '$fliplay' --display=terminal -S5 -D CUT.FLI 2> '$dir/err' | true; echo \${PIPESTATUS[0]} > '$dir/status'; $after" ;;
    pane-killed)
      # The sh catches SIGHUP, so the player (its child) has SIGHUP's default as it starts.
      echo "sh -c 'trap : HUP; $play 2> \"$dir/err\"; echo \$? > \"$dir/status\"'" ;;
    pane-record)
      echo "cd '$dir' && cp ../ANIM.FLI . && sh -c 'trap : HUP; '\''$fliplay'\'' --display=terminal --record=v.mkv -S5 ANIM.FLI 2> err; echo \$? > status'" ;;
    nohup)
      echo "nohup sh -c '$play 2> \"$dir/err\"; echo \$? > \"$dir/status\"' > '$dir/nohup.out' 2>&1" ;;
    *)
      echo "$before; sh -c 'echo \$\$ > \"$dir/pid\"; exec $play' 2> '$dir/err'; echo \$? > '$dir/status'; $after" ;;
  esac
}

# A window (one pane, one terminal) for each case, all playing at once.
for name in "${cases[@]}"; do
  mkdir "$work/$name"
  if [ "$name" = "${cases[0]}" ]; then
    "${server[@]}" new-session -d -s sig -n "$name" -x 80 -y 30 -c "$work" "bash --norc --noprofile"
  else
    "${server[@]}" new-window -d -t sig -n "$name" -c "$work" "bash --norc --noprofile"
  fi
done
for name in "${cases[@]}"; do
  "${server[@]}" send-keys -t "sig:$name" "$(command_for "$name")" Enter
done

query() { "${server[@]}" display-message -p -t "sig:$1" "$2"; }
picture_shown() {
  [ "$(query "$1" '#{alternate_on}')" = 1 ] &&
    [ "$("${server[@]}" capture-pane -p -t "sig:$1" | grep -c $'\u2580')" -ge 10 ]
}
for name in "${cases[@]}"; do
  wait_for 20 picture_shown "$name" || { "${server[@]}" capture-pane -p -t "sig:$name"; fail "$name: no picture"; }
done

for name in "${cases[@]}"; do
  case $name in
    broken-pipe) ;;  # ends by itself
    pane-killed | pane-record | nohup) "${server[@]}" kill-window -t "sig:$name" ;;
    *) kill -s "$name" "$(cat "$work/$name/pid")" ;;
  esac
done
# SIGPIPE and SIGXFSZ are no way out: the player is still playing a moment later, and then a key
# ends it.
sleep 0.5
for name in PIPE XFSZ; do
  [ ! -e "$work/$name/status" ] && [ "$(query $name '#{alternate_on}')" = 1 ] || fail "SIG$name ended the player"
  "${server[@]}" send-keys -t "sig:$name" Escape
done

printf '%-12s %-7s %-6s %-12s %-8s %-6s %s\n' case status wanted "stty" screen cursor "standard error"
for name in "${cases[@]}"; do
  dir="$work/$name"
  wait_for 15 test -s "$dir/status" || fail "$name: the player did not end"
  status=$(cat "$dir/status")
  err=$(cat "$dir/err")
  case $name in
    PIPE | XFSZ) wanted=0 line="" ;;
    broken-pipe) wanted=100 line="fliplay: CUT.FLI is cut short: it ends before the frames its header promises" ;;
    pane-killed | pane-record) wanted=129 line="signal 1 (Hangup)" ;;
    nohup) wanted=129 line="fliplay: the terminal has gone: stopped as by signal 1 (Hangup)" ;;
    *)
      number=$(kill -l "$name")
      wanted=$((128 + number))
      line="fliplay: stopped by signal $number (" ;;
  esac
  [ "$status" = "$wanted" ] || fail "$name: exit status $status, not $wanted (standard error: $err)"
  if [ -z "$line" ]; then
    [ -z "$err" ] || fail "$name: standard error says: $err"
  else
    [ "$(wc -l < "$dir/err")" = 1 ] && grep -qF "$line" "$dir/err" || fail "$name: standard error says: $err"
  fi
  if [ "$name" = pane-record ]; then
    [ -s "$dir/v.mkv" ] || fail "$name: no video: $(ls -A "$dir")"
    [ -z "$(ls -A "$dir" | grep '\.part$')" ] || fail "$name: a temporary is left: $(ls -A "$dir")"
    # The frames' own times (a loaded machine shows them late and unevenly), not a frame rate
    # FFmpeg guesses from the first few.
    decoded=$(ffmpeg -v error -xerror -i "$dir/v.mkv" -fps_mode passthrough -enc_time_base -1 -f null - 2>&1) || fail "$name: the video does not decode: $decoded"
    [ -z "$decoded" ] || fail "$name: ffmpeg says: $decoded (packet times: $(ffprobe -v error -show_entries packet=pts -of csv=p=0 "$dir/v.mkv" | head -20 | tr '\n' ' '))"
    frames=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$dir/v.mkv")
    [ "$frames" -ge 5 ] || fail "$name: the video has $frames frames"
  fi
  if [ "$name" = pane-killed ] || [ "$name" = pane-record ] || [ "$name" = nohup ]; then
    printf '%-12s %-7s %-6s %-12s %-8s %-6s %s\n' "$name" "$status" "$wanted" "(pane gone)" - - "$err"
    continue
  fi
  wait_for 5 test -s "$dir/stty-a" || fail "$name: no stty -a after the player"
  grep -qE '(^|[ ;])icanon( |$)' "$dir/stty-a" && grep -qE '(^|[ ;])echo( |$)' "$dir/stty-a" ||
    fail "$name: the terminal is left raw: $(cat "$dir/stty-a")"
  cmp -s "$dir/stty-before" "$dir/stty-after" ||
    fail "$name: the terminal settings changed: $(cat "$dir/stty-before") -> $(cat "$dir/stty-after")"
  [ "$(query "$name" '#{alternate_on}')" = 0 ] || fail "$name: still in the alternate screen"
  [ "$(query "$name" '#{cursor_flag}')" = 1 ] || fail "$name: the cursor is still hidden"
  printf '%-12s %-7s %-6s %-12s %-8s %-6s %s\n' "$name" "$status" "$wanted" "icanon echo" main shown "${err:--}"
done
echo "PASS: every way out gives the terminal back (${#cases[@]} cases)"
