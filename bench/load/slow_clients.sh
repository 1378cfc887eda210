#!/usr/bin/env bash
# Ping while connections that never finish a request fill the host: the demo install tree (its
# embedded databases) served by qxb-server, slow_clients.py holding 4,200 connections open, half
# silent and half trickling a request head, and asking ping on connections of its own. Prints the
# slowest ping; exits non-zero when a ping was not answered 200 within 1 s.
#
# usage: bench/load/slow_clients.sh [--build DIR] [--duration SECONDS] [--connections N]
#                                   [--trickle SECONDS]
# DIR (default build-rel) holds qxb-server, qxb.so and qxb-siblings.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build-rel
flood_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --duration | --connections | --trickle) flood_args+=("$1" "$2"); shift 2 ;;
    *) sed -n '2,10p' "$0" >&2; exit 2 ;;
  esac
done
for program in host/qxb-server api/startup/qxb.so tools/siblings/qxb-siblings; do
  [[ -e "$build/$program" ]] || { echo "slow_clients.sh: no $build/$program" >&2; exit 2; }
done
# Every held connection costs a descriptor on each side.
ulimit -n "$(ulimit -Hn)"
[[ $(ulimit -n) -ge 9000 ]] || { echo "slow_clients.sh: ulimit -n below 9000" >&2; exit 2; }

# shellcheck source=bench/lib/demo_tree.sh
source "$root/bench/lib/demo_tree.sh"
demo_tree qxb-slow-clients "$build"
"$build/host/qxb-server" --module "$work/bin/qxb.so" --bind 127.0.0.1 --port 0 \
  >"$work/server.out" 2>&1 &
pids+=($!)
start_line=$(listening_line "$work/server.out")
echo "== $start_line"
address=$(echo "$start_line" | sed 's/.*listening on \([^ ]*\).*/\1/')
python3 "$here/slow_clients.py" "${address%:*}" "${address##*:}" /api/qxb/ping "${flood_args[@]}"
