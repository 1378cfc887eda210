#!/usr/bin/env bash
# The host's memory under bursts of JSON bodies: a private Firebird server (tests/fbserver/start.sh)
# with the module's schema, the stand-in authentication service, and the host with the module.
# First anonymous bodies, which the module reads before any token is checked: COUNT POSTs of SIZE
# MiB to /api/qxb/ping at once with Content-Type application/json, half of them arrays nested as
# deep as the size allows ("[[[...]]]"), half flat arrays of zeros ("[0,0,...]"). Then bodies with
# a token that a route reads into a record: COUNT POSTs of SIZE MiB to /api/qxb/tipo/ocorrencia,
# {"id": 99, "nome": "aaa..."}. It samples the host's RSS every 20 ms: idle before the bursts, the
# peak during each and 10 s after its last answer, and prints the answers, the growth against the
# bodies in flight and the two goals (peak growth at most 1.3 x the bodies + 150 MiB anonymous,
# 2.5 x + 150 MiB with a token; 10 s after, within 128 MiB of idle).
#
# usage: bench/json/run.sh [--build DIR] [--count N] [--size MIB] [--bursts N]
#   --build     a release build with the host, the module and the stand-ins (default build-rel:
#               cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQXB_TESTS=OFF &&
#               cmake --build build-rel -j4 --target qxb-server qxb qxb-siblings)
#   --count     bodies at once (default 32); --size each in MiB (default 8)
#   --bursts    bursts one after the other, each measured (default 2)
# The Firebird server listens on $QXB_FBSERVER_PORT when set. Nothing is asserted: the figures
# are printed for the reader.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build-rel
count=32
size=8
bursts=2
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --count) count=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --bursts) bursts=$2; shift 2 ;;
    *) sed -n '2,20p' "$0" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib/served_module.sh
source "$root/bench/lib/served_module.sh"
bench_programs "$build"

bench_scratch qxb-bench-json
bench_fbserver
bench_serve "$server" "$module" "$siblings"
head -1 "$work/server.out"

python3 "$here/bodies.py" --port "$port" --pid "$host_pid" --token-file "$token_file" \
  --count "$count" --size "$size" --bursts "$bursts"
