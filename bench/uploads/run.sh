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
# shellcheck source=bench/lib/served_module.sh
source "$root/bench/lib/served_module.sh"
bench_programs "$build"

bench_scratch qxb-bench-uploads
bench_fbserver
{
  bench_demo_sql_head
  echo "COMMIT;"
} >"$work/load.sql"
bench_load_sql "$work/load.sql"
bench_serve "$server" "$module" "$siblings"
head -1 "$work/server.out"

python3 "$here/burst.py" --port "$port" --pid "$host_pid" --token-file "$token_file" \
  --count "$count" --size "$size" --bursts "$bursts" --pictures "$pictures"
