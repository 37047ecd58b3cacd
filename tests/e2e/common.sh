# What the end-to-end scripts share; each sources it first.

fail() { echo "FAIL: $*"; exit 1; }

# Polls a command every 0.1 s for at most $1 seconds.
wait_for() {
  local tries=$(($1 * 10))
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# A tmux server of our own on a socket of our own (no other session, no user configuration) and
# a work folder, both gone when the script ends. Sets `server`, the tmux command line to use
# ("${server[@]}" new-session ...), and `work`. $1 names the socket, with this shell's pid.
start_tmux_server() {
  command -v tmux >/dev/null || fail "tmux is not installed (scripts/install-deps installs it)"
  work=$(mktemp -d)
  server=(tmux -L "fliplay-$1-$$-$RANDOM" -f /dev/null)
  unset TMUX
  # A player in a pane that hangs up ends at once, while the hang-up's signals still arrive: a
  # sanitizer build's leak check at its exit stops its threads by ptrace and can wait forever
  # for a stop those signals undo. The suite's own tests check for leaks.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  trap stop_tmux_server EXIT
}
stop_tmux_server() {
  "${server[@]}" kill-server 2>/dev/null || true
  rm -rf "$work"
}

# An Xvfb server of our own, on the display number it picks itself (-displayfd: no race with
# another server for one number), ready when this returns. Sets `xvfb` (its pid) and DISPLAY;
# $1 is the screen's size (WxH), $2 the folder for its files. The caller stops it.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$2/display" >"$2/xvfb.log" 2>&1 &
  xvfb=$!
  wait_for 10 grep -q '[0-9]' "$2/display" || { cat "$2/xvfb.log"; fail "Xvfb did not start"; }
  export DISPLAY=":$(tr -dc 0-9 < "$2/display")"
  unset WAYLAND_DISPLAY
}

# A work folder for a script that runs X programs, removed at the end with the player, the
# window manager and the X server still running (their pids in `player`, `wm` and `xvfb`).
stop() { [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null; return 0; }
start_x_work() {
  work=$(mktemp -d)
  xvfb= wm= player=
  trap stop_x_work EXIT
}
stop_x_work() {
  stop "$player"
  stop "$wm"
  stop "$xvfb"
  rm -rf "$work"
}
