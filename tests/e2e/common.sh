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
  trap stop_tmux_server EXIT
}
stop_tmux_server() {
  "${server[@]}" kill-server 2>/dev/null || true
  rm -rf "$work"
}
