#!/usr/bin/env bash
# The module behind qxb-server against its database floor, in one run: a private Firebird server
# (tests/fbserver/start.sh) with the module's schema, the demo reference data and generated
# workers and banks, the stand-in authentication service, and the host with the module. For the
# by-key worker route and the bank list it prints requests/s, p50 and p99 at 1, 8 and 64
# connections (wrk), the same statements (captured from the module's own prepared statements)
# run straight through the Firebird client prepared once on 1 attachment (plus the authorization
# call: the floor) and on 8 attachments (the ceiling), and the ratios against the goals. For the
# reader it also runs the by-key floor paced like the host: with, between its calls, as much
# processor work as the host spent per request at one connection (the peers answer more slowly
# when they wait longer between calls).
#
# usage: bench/http/run.sh [--build DIR] [--workers N] [--banks N] [--duration SECONDS]
#                          [--soak SECONDS] [--perf SECONDS]
#   --build     a release build with the host, the module, the stand-ins and bench_http_floor
#               (default build-rel: cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release
#               -DQXB_TESTS=OFF && cmake --build build-rel -j4)
#   --workers   workers generated (default 5000, at most 900000); --banks banks generated
#               (default 300, at most 2600, ten agreements each)
#   --duration  seconds per measurement (default 10); the bank list answers its first page (50)
#   --soak      also run the by-key route at 64 connections this long and print the host's RSS
#               at the half and at the end
#   --perf      also record the host under 64 connections of the by-key route with perf for
#               this long and print the top of the report
# Nothing is asserted: the figures and ratios are printed for the reader.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build-rel
workers=5000
banks=300
duration=10
soak=0
perf_seconds=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --banks) banks=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --soak) soak=$2; shift 2 ;;
    --perf) perf_seconds=$2; shift 2 ;;
    *) sed -n '2,22p' "$0" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib/served_module.sh
source "$root/bench/lib/served_module.sh"
floor=$build/bench/http/bench_http_floor
bench_programs "$build" "$floor"
command -v wrk >/dev/null || { echo "run.sh: wrk is not installed (Debian package wrk)" >&2; exit 2; }

bench_scratch qxb-bench-http
bench_fbserver
db=$QXB_FBSERVER_DB_QXB

# Reference data of the demo, then generated workers (copies of a demo worker under registrations
# 100000 + i) and banks with ten agreements each, so the list's DISTINCT has rows to sort.
{
  bench_demo_sql_head
  cat <<SQL
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
BEGIN
$(bench_generated_workers "$workers")
$(bench_generated_banks "$banks")
END^
SET TERM ;^
COMMIT;
SET STATISTICS INDEX PK_TRABALHADOR;
COMMIT;
SQL
} >"$work/load.sql"
bench_load_sql "$work/load.sql"

bench_serve "$server" "$module" "$siblings"
token=$(cat "$token_file")
api=http://127.0.0.1:$port/api/qxb
auth=(-H "Authorization: Bearer $token")
curl -sf "${auth[@]}" "$api/trabalhadores/001/100007" | grep -q 'Servidor de teste 7' ||
  { echo "run.sh: the by-key route does not answer the generated worker" >&2; cat "$work/server.out" >&2; exit 1; }

# The module's statements of each route, as it prepared them.
floor_db=(--db "$fb:$db" --user KDWQXB)
"$floor" capture "${floor_db[@]}" --out "$work/bykey.sql"
[[ $(curl -sf "${auth[@]}" "$api/bancos" | grep -o '"codigo"' | wc -l) -eq 50 ]] ||
  { echo "run.sh: the bank list does not answer the generated banks" >&2; exit 1; }
"$floor" capture "${floor_db[@]}" --out "$work/all.sql"
python3 - "$work" <<'PY'
import sys
w = sys.argv[1]
def read(name):
    text = open(f"{w}/{name}").read()
    return [s.strip("\n") for s in text.split("\n--;\n") if s.strip()]
bykey = [s for s in read("bykey.sql") if "TRABALHADOR" in s.upper()]
banks = [s for s in read("all.sql") if s not in read("bykey.sql") and "BANCOS" in s.upper()]
for name, stmts in (("bykey", bykey), ("banks", banks)):
    with open(f"{w}/{name}.floor.sql", "w") as f:
        for s in stmts:
            f.write(s + "\n--;\n")
PY
echo "module statements, by-key route:"; sed 's/^/  /' "$work/bykey.floor.sql"
echo "module statements, bank list:"; sed 's/^/  /' "$work/banks.floor.sql"

cat >"$work/bykey.lua" <<LUA
math.randomseed(os.time())
request = function()
  local path = "/api/qxb/trabalhadores/001/" .. tostring(100000 + math.random(0, $workers - 1))
  return wrk.format("GET", path, {["Authorization"] = "Bearer $token"})
end
LUA
cat >"$work/banks.lua" <<LUA
request = function()
  return wrk.format("GET", "/api/qxb/bancos", {["Authorization"] = "Bearer $token"})
end
LUA
cat >"$work/ping.lua" <<LUA
request = function() return wrk.format("GET", "/api/qxb/ping") end
LUA
cat "$root/bench/load/report.lua" >>"$work/ping.lua"
cat "$root/bench/load/report.lua" >>"$work/bykey.lua"
cat "$root/bench/load/report.lua" >>"$work/banks.lua"

declare -A rps p50 p99
host_ticks() { awk '{print $14 + $15}' "/proc/$host_pid/stat"; }
declare -A cpu_us
measure_http() {  # route connections
  local route=$1 c=$2 threads=$(( $2 < 4 ? $2 : 4 )) out ticks
  wrk -t"$threads" -c"$c" -d2s -s "$work/$route.lua" "$api/" >/dev/null 2>&1 || true
  ticks=$(host_ticks)
  out=$(wrk -t"$threads" -c"$c" -d"${duration}s" --latency -s "$work/$route.lua" "$api/")
  ticks=$(( $(host_ticks) - ticks ))
  if ! grep -q '^errors: 0 ' <<<"$out"; then echo "$out" | grep '^errors' >&2; fi
  rps[$route,$c]=$(awk '/^requests\/s:/ {print $2}' <<<"$out")
  p50[$route,$c]=$(awk '/^latency p50:/ {print $3}' <<<"$out")
  p99[$route,$c]=$(awk '/^latency p50:/ {print $6}' <<<"$out")
  # The host's processor time per request (user and system, all threads).
  cpu_us[$route,$c]=$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v r="${rps[$route,$c]}" \
    -v d="$duration" 'BEGIN { printf "%.0f", (r > 0 ? t * 1e6 / hz / (r * d) : 0) }')
}
measure_floor() {  # name route attachments [authorize [pace_us]]
  local name=$1 route=$2 n=$3 extra=()
  [[ "${4:-}" == auth ]] && extra=(--authorize "http://127.0.0.1:$siblings_port/api/auth/authorize?validar-chave=N&id-system=6" --token "$token")
  [[ -n "${5:-}" ]] && extra+=(--pace-us "$5")
  local params=""
  [[ $route == bykey ]] && params="001,@REG"
  read -r rps[$name] p50[$name] p99[$name] < <("$floor" run "${floor_db[@]}" --sql "$work/$route.floor.sql" \
    --params "$params" --registros "$workers" --attachments "$n" --seconds "$duration" "${extra[@]}")
}

measure_http ping 1
for route in bykey banks; do
  measure_floor "$route.floor" "$route" 1 auth
  measure_floor "$route.stmt1" "$route" 1
  measure_floor "$route.ceiling" "$route" 8
  for c in 1 8 64; do measure_http "$route" "$c"; done
done
measure_floor bykey.paced bykey 1 auth "${cpu_us[bykey,1]}"

printf '\n%-34s %10s %9s %9s\n' "run" "requests/s" "p50 ms" "p99 ms"
for route in bykey banks; do
  label=$([[ $route == bykey ]] && echo "GET trabalhadores/:empresa/:registro" || echo "GET bancos")
  echo "$label"
  for c in 1 8 64; do
    printf '  %-32s %10s %9s %9s\n' "host, $c connections" "${rps[$route,$c]}" "${p50[$route,$c]}" "${p99[$route,$c]}"
  done
  printf '  %-32s %10s %9s %9s\n' "floor: 1 attachment + authorize" "${rps[$route.floor]}" "${p50[$route.floor]}" "${p99[$route.floor]}"
  printf '  %-32s %10s %9s %9s\n' "statements, 1 attachment" "${rps[$route.stmt1]}" "${p50[$route.stmt1]}" "${p99[$route.stmt1]}"
  printf '  %-32s %10s %9s %9s\n' "ceiling: 8 attachments" "${rps[$route.ceiling]}" "${p50[$route.ceiling]}" "${p99[$route.ceiling]}"
  if [[ $route == bykey ]]; then
    printf '  %-32s %10s %9s %9s\n' "floor paced like the host" "${rps[bykey.paced]}" "${p50[bykey.paced]}" "${p99[bykey.paced]}"
    echo "    (host processor time per request at 1 connection: ${cpu_us[bykey,1]} us)"
  fi
done
printf '%-34s %10s %9s %9s\n' "GET ping (no token, no database)" "${rps[ping,1]}" "${p50[ping,1]}" "${p99[ping,1]}"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo
echo "ratios (goal in brackets)"
echo "  by-key 64 connections / ceiling:          $(ratio "${rps[bykey,64]}" "${rps[bykey.ceiling]}")  [>= 0.80]"
echo "  by-key p50 at 1 connection / floor p50:   $(ratio "${p50[bykey,1]}" "${p50[bykey.floor]}")  [<= 1.50]"
echo "  bank list 64 connections / ceiling:       $(ratio "${rps[banks,64]}" "${rps[banks.ceiling]}")  [>= 0.90]"
echo "  bank list 64 / 8 connections:             $(ratio "${rps[banks,64]}" "${rps[banks,8]}")  [>= 1.00]"
echo "  for the reader: by-key p50 at 1 connection / paced floor p50: $(ratio "${p50[bykey,1]}" "${p50[bykey.paced]}")"

if (( soak > 0 )); then
  half=$(( soak / 2 ))
  wrk -t4 -c64 -d"${soak}s" -s "$work/bykey.lua" "$api/" >"$work/soak.out" 2>&1 &
  soak_pid=$!
  sleep "$half"
  rss_half=$(awk '/^VmRSS:/ {print $2}' "/proc/$host_pid/status")
  wait "$soak_pid"
  rss_end=$(awk '/^VmRSS:/ {print $2}' "/proc/$host_pid/status")
  echo "  host RSS after ${half}s / after ${soak}s at 64 connections: ${rss_half} kB / ${rss_end} kB," \
    "ratio $(ratio "$rss_end" "$rss_half")  [<= 1.20]"
fi

if (( perf_seconds > 0 )) && command -v perf >/dev/null; then
  wrk -t4 -c64 -d"$((perf_seconds + 2))s" -s "$work/bykey.lua" "$api/" >/dev/null 2>&1 &
  load_pid=$!
  sleep 1
  perf record -F 499 -g -p "$host_pid" -o "$work/perf.data" -- sleep "$perf_seconds" >/dev/null 2>&1 || true
  wait "$load_pid" || true
  echo
  echo "perf, host under 64 connections of the by-key route (self time by shared object, then symbols):"
  perf report -i "$work/perf.data" --no-children --sort dso --stdio -g none 2>/dev/null |
    grep -v '^#' | grep -v '^$' | head -12
  perf report -i "$work/perf.data" --no-children --sort dso,sym --stdio -g none 2>/dev/null |
    grep -v '^#' | grep -v '^$' | head -40
fi
