#!/usr/bin/env bash
# restart.sh on the server of the freezing entries, while another program listens on the server's
# port for a while after the server has ended (as the threads of a killed server that are still
# ending keep its socket): restart.sh returns only once the restarted server itself listens, and
# the first attach after it logs in. For the server killed, then stopped in order.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/wait.sh"
. "$here/process.sh"

if [ -z "${QXB_FBSERVER_DIR:-}" ] || [ -z "${QXB_FBSERVER_DB_QXB:-}" ]; then
  echo "SKIP: no test server: run tests/fbserver/start.sh and source its env file"
  exit 77
fi
isql=$(command -v isql-fb)
port=$QXB_FBSERVER_PORT
work=$(mktemp -d /tmp/qxb-restart-script.XXXXXX)
holder=
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Takes the port the moment the server lets it go, and keeps it listening for two seconds. It
# says "ready" once it tries, and gives up once restart.sh has returned (the file "done").
holder_program='
import os, socket, sys, time
port, done = int(sys.argv[1]), sys.argv[2]
print("ready", flush=True)
while not os.path.exists(done):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        s.close()
        time.sleep(0.0005)
        continue
    s.listen(8)
    print("took", flush=True)
    time.sleep(2)
    s.close()
    break
'

# On a busy machine the restarted server may take the port before the other program is given
# the processor: the restart is tried again then, a few times.
ready() { grep -qx ready "$work/holder.out"; }
for how in --kill --stop; do
  shown=0
  for try in 1 2 3 4 5; do
    rm -f "$work/done"
    /usr/bin/python3 -c "$holder_program" "$port" "$work/done" >"$work/holder.out" &
    holder=$!
    wait_until 60 ready || fail "the other program did not start"
    "$here/restart.sh" "$how" "$QXB_FBSERVER_DIR"
    touch "$work/done"
    wait "$holder" || true
    holder=
    if grep -qx took "$work/holder.out"; then
      shown=1
      break
    fi
    echo "$how, try $try: the restarted server took the port before the other program could"
  done
  [ "$shown" = 1 ] || fail "$how: the other program never took the port in 5 tries (case not shown)"
  listens "$(cat "$QXB_FBSERVER_DIR/pid")" "$port" ||
    fail "$how: restart.sh returned while the restarted server does not listen on port $port"
  said=$(echo "quit;" | ISC_USER=$QXB_TEST_FB_USER ISC_PASSWORD=$QXB_TEST_FB_PASSWORD timeout 60 \
    "$isql" -q "127.0.0.1/$port:$QXB_FBSERVER_DB_QXB" 2>&1) ||
    fail "$how: the first attach after restart.sh failed: $said"
  echo "$how: restart.sh waited for the other program's socket; the first attach logged in"
done
