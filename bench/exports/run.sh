#!/usr/bin/env bash
# The host's answers and memory under background exports while the database is frozen: the
# module on a private Firebird server, the server stopped with SIGSTOP, then for --seconds (10)
# --clients (32) keep-alive clients ask for background exports of the occurrence-type list as
# fast as they are answered. Prints the answers by status and the host's RSS before, at the peak
# and at the end; the server is thawed afterwards and the exports' answer once more.
#
# usage: bench/exports/run.sh [--build DIR] [--seconds N] [--clients N]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-rel
seconds=10
clients=32
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--seconds N] [--clients N]" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib/served_module.sh
source "$root/bench/lib/served_module.sh"
bench_scratch qxb-exports
bench_fbserver
{ bench_demo_sql_head; echo "COMMIT;"; } >"$work/load.sql"
bench_load_sql "$work/load.sql"
bench_programs "$build"
bench_serve "$server" "$module" "$siblings"
token=$(cat "$token_file")
echo "$token" >>"$work/tree/files/tokens.txt"
url="http://127.0.0.1:$port/api/qxb/tipo/ocorrencia"
curl -sf -H "Authorization: Bearer $token" "$url" >/dev/null  # the pool is set up before the freeze
fb_pid=$(cat "$fbdir/pid")
kill -STOP "$fb_pid"
status=0
python3 - "$port" "$token" "$host_pid" "$seconds" "$clients" <<'PY' || status=$?
import http.client, sys, threading, time
port, token, pid, seconds, clients = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5])
def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) // 1024
counts, lock, peak = {}, threading.Lock(), [rss()]
before = peak[0]
end = time.monotonic() + seconds
def client():
    conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=30)
    while time.monotonic() < end:
        try:
            conn.request("GET", "/api/qxb/tipo/ocorrencia?protocolo-processo=S",
                         headers={"Authorization": "Bearer " + token})
            answer = conn.getresponse()
            answer.read()
            key = answer.status
        except Exception as error:
            key = type(error).__name__
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=30)
        with lock:
            counts[key] = counts.get(key, 0) + 1
threads = [threading.Thread(target=client) for _ in range(clients)]
for t in threads:
    t.start()
while any(t.is_alive() for t in threads):
    peak[0] = max(peak[0], rss())
    time.sleep(0.2)
print(f"{seconds:.0f} s with the database frozen, {clients} clients: answers {dict(sorted(counts.items(), key=str))}")
print(f"host RSS: {before} MiB before, {peak[0]} MiB at the peak, {rss()} MiB at the end")
PY
kill -CONT "$fb_pid"
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 120 -H "Authorization: Bearer $token" \
  "$url?protocolo-processo=S")
echo "after the thaw: an export is answered $code"
exit "$status"
