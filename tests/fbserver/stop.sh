#!/bin/bash
# Stops the private Firebird server that start.sh started from DIR and removes DIR.
#
#   stop.sh [DIR]        DIR defaults to $QXB_FBSERVER_DIR, else /tmp/qxb-fbserver
#
# Only the process recorded in DIR/pid is signalled, and only while it is that folder's server.
set -euo pipefail
. "$(dirname "$0")/../support/wait.sh"

dir=${1:-${QXB_FBSERVER_DIR:-/tmp/qxb-fbserver}}
[ -d "$dir" ] || exit 0
[ -f "$dir/conf/firebird.conf" ] || { echo "stop.sh: $dir is not a test server's folder" >&2; exit 1; }

# A zombie counts as gone: nobody may be left to reap it once start.sh has exited.
ended() { ! alive "$1"; }
alive() {
  [ -r "/proc/$1/stat" ] && [ "$(awk '{print $3}' "/proc/$1/stat")" != Z ]
}

ours() {
  [ -r "/proc/$1/environ" ] && tr '\0' '\n' <"/proc/$1/environ" | grep -qxF "FIREBIRD=$dir/conf"
}

if [ -f "$dir/pid" ]; then
  pid=$(cat "$dir/pid")
  if alive "$pid" && ours "$pid"; then
    kill -TERM "$pid"
    # Its orderly stop ends its attachments first: slow on a busy machine, so a minute.
    wait_until 60 ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
  fi
fi
rm -rf "$dir"
