#!/bin/bash
# Ends the private Firebird server that start.sh started from DIR and starts it again on the same
# folder and port, its databases and users kept; returns once it listens again.
#
#   restart.sh --kill|--stop [DIR]    DIR defaults to $QXB_FBSERVER_DIR, else /tmp/qxb-fbserver
#
# --kill ends it with SIGKILL, as a crash would; --stop with SIGTERM, its own orderly stop, waiting
# until it has exited. Only the process recorded in DIR/pid is signalled, and only while it is
# that folder's server.
set -euo pipefail
. "$(dirname "$0")/../support/wait.sh"
. "$(dirname "$0")/process.sh"

fail() {
  echo "restart.sh: $*" >&2
  exit 1
}

case "${1:-}" in
  --kill) signal=KILL ;;
  --stop) signal=TERM ;;
  *) fail "usage: restart.sh --kill|--stop [DIR]" ;;
esac
dir=${2:-${QXB_FBSERVER_DIR:-/tmp/qxb-fbserver}}
server_bin=/usr/sbin/firebird
isql=$(command -v isql-fb) || fail "isql-fb not found (apt-get install firebird3.0-utils)"
[ -f "$dir/conf/firebird.conf" ] || fail "$dir is not a test server's folder"
port=$(awk '$1 == "RemoteServicePort" {print $3}' "$dir/conf/firebird.conf")
[ -n "$port" ] || fail "no port in $dir/conf/firebird.conf"

pid=$(cat "$dir/pid")
alive "$pid" && ours "$pid" "$dir" || fail "no server of $dir runs"
if [ "$signal" = KILL ]; then
  kill -KILL "$pid"
  ended() { ! alive "$pid"; }
  wait_until 120 ended || fail "the server (pid $pid) did not end within 120 s of SIGKILL"
else
  if ! stop_in_order "$pid" 120; then
    describe "$pid"
    fail "the server (pid $pid) did not end within 120 s of SIGTERM"
  fi
fi

# Started while the old socket is still open, the new server would find the port taken and bind
# only at one of its later tries, seconds after that socket has closed.
closed() { [ -z "$(listening_sockets "$port")" ]; }
wait_until 120 closed || fail "port $port is still listened on 120 s after the server (pid $pid) ended"

FIREBIRD="$dir/conf" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp" \
  setsid "$server_bin" >>"$dir/server.out" 2>&1 </dev/null &
echo $! >"$dir/pid"
# The new server's own socket, not the old one's that a process still ending keeps (process.sh).
listening() {
  listens "$(cat "$dir/pid")" "$port" && return 0
  kill -0 "$(cat "$dir/pid")" 2>/dev/null || { cat "$dir/server.out" >&2; fail "the server exited"; }
  return 1
}
wait_until 60 listening || fail "the server does not listen on port $port within 60 s"
# After SIGKILL the new server may listen and still refuse every attach, for about ten seconds on
# a busy machine ("Failed to establish a connection"). It is up once it answers one: a login it
# refuses is an answer (no password is given, nor needed), a network error is none.
answers() {
  local said
  said=$(echo "quit;" | ISC_USER=qxb_probe ISC_PASSWORD=none timeout 30 "$isql" -q \
    "127.0.0.1/$port:probe" 2>&1) || true
  ! grep -q "Unable to complete network request" <<<"$said"
}
wait_until 120 answers || fail "the server listens on port $port but answers no attach within 120 s"
