#!/usr/bin/env bash
# Load with one dependency hung: wrk on a route that needs the authentication service (with an
# admitted token) and, from two seconds later on, on ping, first with the stand-in services
# healthy, then with their authorize resource stalled. Prints both runs' figures and the ratio of the ping rates
# (stalled/healthy); the bulkhead keeps ping's workers, so the ratio stays near 1 and ping's p99 in
# milliseconds, while the stalled route answers 503 at once past its share. Exits non-zero when
# ping saw errors in either run.
#
# usage: bench/load/fault_run.sh --module PATH [--server PATH] [--siblings PATH]
#                                [--duration SECONDS] [--connections N] [--threads N]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
module="" server="" siblings="" duration=10 connections=64 threads=64
while [[ $# -gt 0 ]]; do
  case "$1" in
    --module) module=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    --siblings) siblings=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) sed -n '2,11p' "$0" >&2; exit 2 ;;
  esac
done
[[ -n "$module" ]] || { echo "fault_run.sh: --module PATH is required" >&2; exit 2; }
find_built() {
  for candidate in "$root"/build/"$1" "$root"/build-*/"$1"; do
    if [[ -x "$candidate" ]]; then echo "$candidate"; return; fi
  done
}
server=${server:-$(find_built host/qxb-server)}
siblings=${siblings:-$(find_built tools/siblings/qxb-siblings)}
[[ -x "$server" && -x "$siblings" ]] || { echo "fault_run.sh: build qxb-server and qxb-siblings" >&2; exit 2; }
command -v wrk >/dev/null || { echo "fault_run.sh: wrk is not installed (Debian package wrk)" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
  local file=$1 pattern=$2
  for _ in $(seq 300); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "fault_run.sh: gave up waiting for \"$pattern\":" >&2
  cat "$file" >&2
  return 1
}

mkdir -p "$work/bin" "$work/files" "$work/data"
cp "$module" "$work/bin/qxb.so"
"$root/db/demo/create-demo.sh" "$work/data" >/dev/null
touch "$work/files/tokens.txt"

# Starts the stand-in services (extra options: how they misbehave) and a server pointed at them.
start() {
  local name=$1
  shift
  "$siblings" --bind 127.0.0.1 --port 0 --tokens "$work/files/tokens.txt" \
    --demo-token-file "$work/files/token.txt" "$@" >"$work/$name-siblings.out" 2>&1 &
  siblings_pid=$!
  pids+=("$siblings_pid")
  wait_for "$work/$name-siblings.out" "listening on"
  local url
  url=$(sed -n 's/.*listening on //p' "$work/$name-siblings.out")
  sed -e "s|@SIBLINGS@|$url|" -e "s|@DATA@|$work/data|" "$root/scripts/demo/setup.json" |
    sed 's|^{|{"timeoutHttp": 3000,|' >"$work/files/setup.json"
  "$server" --module "$work/bin/qxb.so" --port 0 --threads "$threads" \
    --idle-timeout $((duration + 60)) >"$work/$name-server.out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  wait_for "$work/$name-server.out" "listening on"
  base="http://$(sed -n 's/.*listening on \([^ ]*\).*/\1/p' "$work/$name-server.out")/api/qxb"
}

stop() {
  kill -TERM "$server_pid" "$siblings_pid"
  wait "$server_pid" "$siblings_pid" 2>/dev/null || true
}

# Ping and the dependent route under load at once; their reports go to $work/$1-*.out.
run() {
  local name=$1
  wrk -t2 -c"$connections" -d"$((duration + 2))s" --timeout 10s -s "$here/report.lua" \
    -H "Authorization: Bearer $(cat "$work/files/token.txt")" "$base/bancos" \
    >"$work/$name-bancos.out" &
  local dependent=$!
  # Ping is measured once the dependent load holds (the first second of a stall is spent
  # finding out that the service makes no progress).
  sleep 2
  wrk -t2 -c"$connections" -d"${duration}s" --timeout 10s -s "$here/report.lua" "$base/ping" \
    >"$work/$name-ping.out"
  wait "$dependent"
  echo "== $name: ping"
  sed -n '/^requests:/,$p' "$work/$name-ping.out"
  echo "== $name: bancos (needs the authentication service), at the same time"
  sed -n '/^requests:/,$p' "$work/$name-bancos.out"
}

start healthy
run healthy
stop
start stalled --stall authorize --stall-seconds 60
run stalled
stop

rate() { awk '/^requests\/s:/ {print $2}' "$work/$1-ping.out"; }
errors() { awk '/^errors:/ {print $2}' "$work/$1-ping.out"; }
awk -v s="$(rate stalled)" -v h="$(rate healthy)" \
  'BEGIN { printf "ratio ping rate stalled/healthy: %.2f\n", s / h }'
failed=0
for name in healthy stalled; do
  [[ "$(errors "$name")" -eq 0 ]] || { echo "FAIL: ping had errors in the $name run"; failed=1; }
done
[[ $failed -eq 0 ]] && echo "PASS"
exit $failed
