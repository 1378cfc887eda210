#!/usr/bin/env bash
# Attacks on the host's connection cap and body budget (cap_attacks.py), each against the demo
# install tree served by qxb-server with --max-connections CAP: the cap filled by served-idle,
# silent, trickling-head or trickling-body connections, with and without the attacker opening
# each closed one again at once, and bursts of newcomers and a kept-alive client asking ping
# beside them; then bodies that announce 32 MiB and trickle, against a small POST. Prints the
# figures; nothing is asserted.
#
# usage: bench/load/cap_attacks.sh [--build DIR] [--server PATH] [--caps "64 1000"]
#                                  [--kinds K,...] [--host-args "ARGS"]
# DIR (default build, as scripts/build.sh --service makes it) holds qxb-server, qxb.so and
# qxb-siblings; --server runs another qxb-server with them (an earlier build, to compare);
# --host-args are added to its options (e.g. "--send-buffer 65536").
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build
server=""
caps="64 1000"
kind_args=()
host_args=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --server) server=$2; shift 2 ;;
    --caps) caps=$2; shift 2 ;;
    --kinds) kind_args=(--kinds "$2"); shift 2 ;;
    --host-args) host_args=$2; shift 2 ;;
    *) sed -n '2,15p' "$0" >&2; exit 2 ;;
  esac
done
server=${server:-$build/host/qxb-server}
for program in api/startup/qxb.so tools/siblings/qxb-siblings; do
  [[ -e "$build/$program" ]] || { echo "cap_attacks.sh: no $build/$program" >&2; exit 2; }
done
[[ -x "$server" ]] || { echo "cap_attacks.sh: no $server" >&2; exit 2; }
ulimit -n "$(ulimit -Hn)"

# shellcheck source=bench/lib/demo_tree.sh
source "$root/bench/lib/demo_tree.sh"
demo_tree qxb-cap-attacks "$build"
for cap in $caps; do
  "$server" --module "$work/bin/qxb.so" --bind 127.0.0.1 --port 0 --max-connections "$cap" \
    $host_args \
    >"$work/server-$cap.out" 2>&1 &
  host_pid=$!
  pids+=("$host_pid")
  start_line=$(listening_line "$work/server-$cap.out")
  echo "== $start_line"
  address=$(echo "$start_line" | sed 's/.*listening on \([^ ]*\).*/\1/')
  python3 "$here/cap_attacks.py" "${address%:*}" "${address##*:}" --cap "$cap" \
    ${kind_args[@]:+"${kind_args[@]}"} $([[ $cap == "${caps%% *}" ]] && echo --budget)
  kill "$host_pid"
  wait "$host_pid" 2>/dev/null || true
done
