# Waits in the test scripts, by the clock: a loop that counts its sleeps waits far longer than it
# says on a busy machine, where every sleep and every check overruns.
#
#   wait_until SECONDS COMMAND [ARG...]
#
# Runs COMMAND every tenth of a second until it succeeds (status 0), or returns 1 once SECONDS
# (whole seconds) have passed since the call. COMMAND may end the script itself when waiting on is
# pointless (a server that exited). Source this file; it sets no shell options of its own.
wait_until() {
  local deadline=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000))
  shift
  while :; do
    "$@" && return 0
    [ "${EPOCHREALTIME//[!0-9]/}" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

#   listening_line FILE PATTERN [PID]
#
# Waits up to a minute for the line matching PATTERN that a program prints into FILE once it
# listens, and echoes it. Returns 1, with FILE on standard error, when the line does not come in
# that time or the program PID ended first.
listening_line() {
  local file=$1 pattern=$2 pid=${3:-}
  printed_or_ended() {
    grep -q -- "$pattern" "$file" 2>/dev/null || { [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; }
  }
  if wait_until 60 printed_or_ended && grep -q -- "$pattern" "$file" 2>/dev/null; then
    grep -m1 -- "$pattern" "$file"
    return 0
  fi
  echo "no '$pattern' in $file:" >&2
  cat "$file" >&2 2>/dev/null || true
  return 1
}
