#!/usr/bin/env bash
# The write road of an employee request behind qxb-server: a private Firebird server
# (tests/fbserver/start.sh) with the module's schema, the demo's reference data and generated
# workers, the stand-in authentication service and the host with the module. It POSTs absence
# justifications (each a new period of a worker drawn at random, so every one is stored: the
# duplicate checks, the insert and the commit) and, in the same run, reads a worker by key (the
# read road of the same host and database: the floor), each at 1 and 8 connections, and prints
# requests/s, p50 and p99 and the write's ratios to the read.
#
# The payroll database's forced writes are off unless --forced-writes: a commit then waits for no
# flush to the disk, whose time on a shared machine varies tenfold from run to run and would hide
# the service's and the server's own work.
#
# usage: bench/http/writes.sh [--build DIR] [--workers N] [--duration SECONDS] [--forced-writes]
#   --build     a release build with the host, the module and the stand-ins (default build-rel:
#               cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQXB_TESTS=OFF &&
#               cmake --build build-rel -j4)
#   --workers   workers generated (default 1000, at most 900000)
#   --duration  seconds per measurement (default 10)
#   --forced-writes  keep the database's forced writes on, as a deployment has them
# Nothing is asserted: the figures and ratios are printed for the reader.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build-rel
workers=1000
duration=10
forced=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --forced-writes) forced=1; shift ;;
    *) sed -n '2,21p' "$0" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib/served_module.sh
source "$root/bench/lib/served_module.sh"
bench_programs "$build"
command -v wrk >/dev/null || { echo "writes.sh: wrk is not installed (Debian package wrk)" >&2; exit 2; }

bench_scratch qxb-bench-writes
bench_fbserver

# Copies of a demo worker under registrations 100000 + i.
{
  bench_demo_sql_head
  cat <<SQL
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
BEGIN
$(bench_generated_workers "$workers")
END^
SET TERM ;^
COMMIT;
SQL
} >"$work/load.sql"
bench_load_sql "$work/load.sql"
if (( !forced )); then
  ISC_USER=KDWQXB ISC_PASSWORD=$QXB_DB_PASSWORD_QXB gfix -write async "$fb:$QXB_FBSERVER_DB_QXB"
fi

bench_serve "$server" "$module" "$siblings"
token=$(cat "$token_file")
api=http://127.0.0.1:$port/api/qxb

# post_lua RUN: the POST script of a run. The periods of each request are its own: a thread's n-th
# request starts 10 minutes after its previous one, threads and runs 100,000 requests apart.
post_lua() {
  cat <<LUA
local threads = 0
setup = function(thread)
  thread:set("id", threads)
  threads = threads + 1
end
init = function()
  math.randomseed(os.time() + id)
  n = 0
end
request = function()
  n = n + 1
  local from = 946684800 + (($1 * 16 + id) * 100000 + n) * 600
  local body = string.format('{"empresa": "001", "registro": "%d", "periodo_inicio": "%s", '
    .. '"periodo_termino": "%s", "obs": "Consulta"}', 100000 + math.random(0, $workers - 1),
    os.date("!%Y-%m-%dT%H:%M:%S", from), os.date("!%Y-%m-%dT%H:%M:%S", from + 300))
  return wrk.format("POST", "/api/qxb/solicitacoes/justificativas/ausencias",
    {["Authorization"] = "Bearer $token", ["Content-Type"] = "application/json"}, body)
end
LUA
  cat "$root/bench/load/report.lua"
}
cat >"$work/get.lua" <<LUA
request = function()
  local path = "/api/qxb/trabalhadores/001/" .. tostring(100000 + math.random(0, $workers - 1))
  return wrk.format("GET", path, {["Authorization"] = "Bearer $token"})
end
LUA
cat "$root/bench/load/report.lua" >>"$work/get.lua"

declare -A rps p50 p99
runs=0
measure() {  # route connections
  local route=$1 c=$2 out
  runs=$((runs + 2))
  post_lua $((runs - 1)) >"$work/post.lua"
  wrk -t"$c" -c"$c" -d2s -s "$work/$route.lua" "$api/" >/dev/null 2>&1 || true
  post_lua "$runs" >"$work/post.lua"
  out=$(wrk -t"$c" -c"$c" -d"${duration}s" --latency -s "$work/$route.lua" "$api/")
  if ! grep -q '^errors: 0 ' <<<"$out"; then echo "$route, $c connections: $(grep '^errors' <<<"$out")" >&2; fi
  rps[$route,$c]=$(awk '/^requests\/s:/ {print $2}' <<<"$out")
  p50[$route,$c]=$(awk '/^latency p50:/ {print $3}' <<<"$out")
  p99[$route,$c]=$(awk '/^latency p50:/ {print $6}' <<<"$out")
}
for c in 1 8; do
  measure get "$c"
  measure post "$c"
done
stored=$(printf "SET HEADING OFF;\nCONNECT '%s:%s' USER KDWQXB;\nSELECT COUNT(*) FROM JUSTIFICAR_AUSENCIA;\n" \
  "$fb" "$QXB_FBSERVER_DB_QXB" | ISC_PASSWORD=$QXB_DB_PASSWORD_QXB isql-fb -q | tr -d ' \n')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
printf '\n%-44s %10s %9s %9s\n' "run" "requests/s" "p50 ms" "p99 ms"
for c in 1 8; do
  printf '%-44s %10s %9s %9s\n' "POST solicitacoes/justificativas/ausencias, $c" \
    "${rps[post,$c]}" "${p50[post,$c]}" "${p99[post,$c]}"
  printf '%-44s %10s %9s %9s\n' "GET trabalhadores/:empresa/:registro, $c" \
    "${rps[get,$c]}" "${p50[get,$c]}" "${p99[get,$c]}"
done
echo "(absence justifications stored: $stored)"
echo
echo "ratios of the write to the read of the same run"
for c in 1 8; do
  echo "  requests/s at $c connection(s): $(ratio "${rps[post,$c]}" "${rps[get,$c]}")," \
    "p50: $(ratio "${p50[post,$c]}" "${p50[get,$c]}")"
done
