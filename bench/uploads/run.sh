#!/usr/bin/env bash
# The host's memory under a burst of document uploads: a private Firebird server
# (tests/fbserver/start.sh) with the module's schema and the demo reference data, the stand-in
# authentication service, and the host with the module. It sends COUNT uploads of SIZE MiB each
# at once (a change-of-personal-data request with one document, the file in the multipart body;
# each for a worker of its own, since the requests of one worker are stored one after the other)
# and samples the host's RSS every 20 ms: idle before the burst, the peak during it and 10 s after
# the last answer. It prints the growth against the bodies in flight and the two goals (peak
# growth at most 1.3 x the bodies + 150 MiB; 10 s after, within 128 MiB of idle). With
# --pictures N it then sends N uploads at once of a small JPEG that announces 8192 x 8192 pixels,
# marked as a picture, and prints the time of each answer and the peak RSS growth.
#
# usage: bench/uploads/run.sh [--build DIR] [--count N] [--size MIB] [--bursts N] [--pictures N]
#   --build     a release build with the host, the module and the stand-ins (default build-rel:
#               cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQXB_TESTS=OFF &&
#               cmake --build build-rel -j4 --target qxb-server qxb qxb-siblings)
#   --count     uploads at once (default 32); --size their files in MiB (default 20)
#   --bursts    bursts one after the other, each measured (default 2)
#   --pictures  also the picture burst (default 0: none)
# The Firebird server listens on $QXB_FBSERVER_PORT when set. Nothing is asserted: the figures
# are printed for the reader.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build-rel
count=32
size=20
bursts=2
pictures=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --count) count=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --bursts) bursts=$2; shift 2 ;;
    --pictures) pictures=$2; shift 2 ;;
    *) sed -n '2,20p' "$0" >&2; exit 2 ;;
  esac
done
server=$build/host/qxb-server
module=$build/api/startup/qxb.so
siblings=$build/tools/siblings/qxb-siblings
for f in "$server" "$module" "$siblings"; do
  [[ -x "$f" || -f "$f" ]] || { echo "run.sh: $f is missing; build $build first" >&2; exit 2; }
done
isql=$(command -v isql-fb) || { echo "run.sh: isql-fb not found (firebird3.0-utils)" >&2; exit 2; }

work=$(mktemp -d /tmp/qxb-bench-uploads.XXXXXX)
fbdir=$work/fb
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$root/tests/fbserver/stop.sh" "$fbdir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

"$root/tests/fbserver/start.sh" "$fbdir" >/dev/null
# shellcheck disable=SC1091
source "$fbdir/env"
fb=127.0.0.1/$QXB_FBSERVER_PORT
{
  printf "SET NAMES UTF8;\nCONNECT '%s:%s' USER KDWQXB;\n" "$fb" "$QXB_FBSERVER_DB_QXB"
  printf "INPUT '%s';\nINPUT '%s';\nCOMMIT;\n" "$root/db/demo/qxb/01-cadastros.sql" \
    "$root/db/demo/qxb/02-trabalhadores.sql"
} >"$work/load.sql"
ISC_PASSWORD=$QXB_DB_PASSWORD_QXB "$isql" -q -b -m -i "$work/load.sql" >"$work/load.out" 2>&1 || {
  cat "$work/load.out" >&2
  exit 1
}

mkdir -p "$work/tree/bin" "$work/tree/files" "$work/tree/logs"
cp "$module" "$work/tree/bin/qxb.so"
siblings_port=$(free_port)
port=$(free_port)
cat >"$work/tree/files/setup.json" <<JSON
{
  "urlBase": "http://127.0.0.1:$siblings_port/",
  "urlBaseExterna": "http://127.0.0.1:$siblings_port/",
  "servidorQxb": "127.0.0.1", "portaQxb": "$QXB_FBSERVER_PORT", "bancoQxb": "$QXB_FBSERVER_DB_QXB",
  "servidorPzx": "127.0.0.1", "portaPzx": "$QXB_FBSERVER_PORT", "bancoPzx": "$QXB_FBSERVER_DB_PZX",
  "servidorFluxo": "127.0.0.1", "portaFluxo": "$QXB_FBSERVER_PORT",
  "bancoFluxo": "$QXB_FBSERVER_DB_FLUXO"
}
JSON
touch "$work/tree/files/tokens.txt"
"$siblings" --bind 127.0.0.1 --port "$siblings_port" --tokens "$work/tree/files/tokens.txt" \
  --demo-token-file "$work/tree/files/token.txt" >"$work/siblings.out" 2>&1 &
pids+=($!)
"$server" --module "$work/tree/bin/qxb.so" --bind 127.0.0.1 --port "$port" --threads 64 \
  >"$work/server.out" 2>&1 &
host_pid=$!
pids+=("$host_pid")
for _ in $(seq 100); do
  [[ -s "$work/tree/files/token.txt" ]] && curl -sf "http://127.0.0.1:$port/api/qxb/ping" >/dev/null &&
    break
  sleep 0.1
done
head -1 "$work/server.out"

python3 "$here/burst.py" --port "$port" --pid "$host_pid" --token-file "$work/tree/files/token.txt" \
  --count "$count" --size "$size" --bursts "$bursts" --pictures "$pictures"
