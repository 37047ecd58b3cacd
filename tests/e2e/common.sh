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
