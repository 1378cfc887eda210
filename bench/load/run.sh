#!/usr/bin/env bash
# Load check of qxb-server: wrk over keep-alive connections while idle keep-alive connections are
# held open. Prints requests/s and errors; exits non-zero when the run had errors, served fewer
# than 10,000 requests, or the server dropped an idle connection.
#
# usage: bench/load/run.sh --module PATH [--server PATH] [--port N] [--url URL]
#                          [--duration SECONDS] [--connections N] [--idle N] [--threads N]
#                          [--floor-module PATH]
# --floor-module runs the same load against a second module (for example a module answering a
# fixed body) and prints the ratio of the two rates.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
module=""
floor_module=""
server=""
port=18080
url=""
duration=10
connections=64
idle=200
threads=64

while [[ $# -gt 0 ]]; do
  case "$1" in
    --module) module=$2; shift 2 ;;
    --floor-module) floor_module=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --url) url=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) sed -n '2,11p' "$0" >&2; exit 2 ;;
  esac
done
[[ -n "$module" ]] || { echo "run.sh: --module PATH is required" >&2; exit 2; }
if [[ -z "$server" ]]; then
  for candidate in "$root"/build/host/qxb-server "$root"/build-*/host/qxb-server; do
    if [[ -x "$candidate" ]]; then server=$candidate; break; fi
  done
fi
[[ -x "$server" ]] || { echo "run.sh: no qxb-server found; build it or pass --server" >&2; exit 2; }
command -v wrk >/dev/null || { echo "run.sh: wrk is not installed (Debian package wrk)" >&2; exit 2; }
url=${url:-http://127.0.0.1:$port/api/qxb/ping}
path="/${url#*://*/}"

work=$(mktemp -d)
server_pid=""
idle_pid=""
cleanup() {
  [[ -n "$idle_pid" ]] && kill "$idle_pid" 2>/dev/null || true
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until the file holds the pattern, or the process is gone, or 30 seconds pass.
wait_for() {
  local file=$1 pattern=$2 pid=$3
  for _ in $(seq 300); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "run.sh: gave up waiting for \"$pattern\"; output so far:" >&2
  cat "$file" >&2
  return 1
}

start_server() {
  "$server" --module "$1" --port "$port" --threads "$threads" \
    --idle-timeout $((duration + 60)) >"$work/server.log" 2>&1 &
  server_pid=$!
  wait_for "$work/server.log" "listening on" "$server_pid"
}

stop_server() {
  kill -TERM "$server_pid"
  wait "$server_pid" || { echo "run.sh: qxb-server did not stop cleanly" >&2; return 1; }
  server_pid=""
}

# Runs wrk against the current server and prints its report; the rate goes to $work/rate.
load() {
  wrk -t4 -c"$connections" -d"${duration}s" -s "$here/report.lua" "$url" | tee "$work/wrk.out" |
    sed -n '/^requests:/,$p'
  awk '/^requests\/s:/ {print $2}' "$work/wrk.out" >"$work/rate"
}

start_server "$module"
python3 "$here/idle_connections.py" 127.0.0.1 "$port" "$idle" "$path" >"$work/idle.out" 2>&1 &
idle_pid=$!
wait_for "$work/idle.out" "^holding" "$idle_pid"
echo "== $url: $connections keep-alive connections for ${duration}s, $idle idle connections held"
load
kill -TERM "$idle_pid"
wait "$idle_pid" || true
idle_pid=""
cat "$work/idle.out" | grep 'still open'
stop_server
rate=$(cat "$work/rate")

failed=0
requests=$(awk '/^requests:/ {print $2}' "$work/wrk.out")
errors=$(awk '/^errors:/ {print $2}' "$work/wrk.out")
open=$(awk '/still open/ {print $5}' "$work/idle.out")
[[ "$requests" -ge 10000 ]] || { echo "FAIL: only $requests requests served"; failed=1; }
[[ "$errors" -eq 0 ]] || { echo "FAIL: $errors errors"; failed=1; }
[[ "$open" -eq "$idle" ]] || { echo "FAIL: the server dropped idle connections"; failed=1; }

if [[ -n "$floor_module" ]]; then
  start_server "$floor_module"
  echo "== floor: the same load against $floor_module"
  load
  stop_server
  floor=$(cat "$work/rate")
  awk -v r="$rate" -v f="$floor" 'BEGIN { printf "ratio module/floor: %.2f\n", r / f }'
fi
[[ $failed -eq 0 ]] && echo "PASS"
exit $failed
