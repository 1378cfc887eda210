#!/bin/bash
# Stops the private Firebird server that start.sh started from DIR and removes DIR.
#
#   stop.sh [DIR]        DIR defaults to $QXB_FBSERVER_DIR, else /tmp/qxb-fbserver
#
# Only the process recorded in DIR/pid is signalled, and only while it is that folder's server.
set -euo pipefail
. "$(dirname "$0")/../support/wait.sh"
. "$(dirname "$0")/process.sh"

dir=${1:-${QXB_FBSERVER_DIR:-/tmp/qxb-fbserver}}
[ -d "$dir" ] || exit 0
[ -f "$dir/conf/firebird.conf" ] || { echo "stop.sh: $dir is not a test server's folder" >&2; exit 1; }

if [ -f "$dir/pid" ]; then
  pid=$(cat "$dir/pid")
  if alive "$pid" && ours "$pid" "$dir"; then
    stop_in_order "$pid" 60 || kill -KILL "$pid" 2>/dev/null || true
  fi
fi
rm -rf "$dir"
