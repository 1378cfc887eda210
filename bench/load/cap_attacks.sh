#!/usr/bin/env bash
# Attacks on the connection cap and body budget (cap_attacks.py), each against the demo install
# tree served by qxb-server with --max-connections CAP, and with --with-nginx against Debian's
# nginx beside it with the same cap: the cap filled by served-idle, silent, trickling-head,
# trickling-body, unread-pipeline or slow-reader connections (readers of a 64 MiB log file at a
# byte a second), with and without the attacker opening each closed one again at once, and
# bursts of newcomers and a kept-alive client asking ping beside them; each row tells whether
# every newcomer was answered within 1 s. Then, for qxb-server at the first cap, bodies that
# announce 32 MiB and trickle, against a small POST. Prints the figures; nothing is asserted.
#
# usage: bench/load/cap_attacks.sh [--build DIR] [--server PATH] [--caps "64 1000"]
#                                  [--kinds K,...] [--host-args "ARGS"] [--wait SECONDS]
#                                  [--with-nginx | --nginx]
# DIR (default build, as scripts/build.sh --service makes it) holds qxb-server, qxb.so and
# qxb-siblings; --server runs another qxb-server with them (an earlier build, to compare);
# --host-args are added to its options (e.g. "--send-buffer 65536"); --wait is how long a
# newcomer waits for its answer (30 s); --with-nginx runs every cap against nginx too, after
# qxb-server, --nginx against nginx alone.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build
server=""
caps="64 1000"
kind_args=()
host_args=""
wait_args=()
servers="qxb-server"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --server) server=$2; shift 2 ;;
    --caps) caps=$2; shift 2 ;;
    --kinds) kind_args=(--kinds "$2"); shift 2 ;;
    --host-args) host_args=$2; shift 2 ;;
    --wait) wait_args=(--wait "$2"); shift 2 ;;
    --with-nginx) servers="qxb-server nginx"; shift ;;
    --nginx) servers="nginx"; shift ;;
    *) sed -n '2,18p' "$0" >&2; exit 2 ;;
  esac
done
server=${server:-$build/host/qxb-server}
for program in api/startup/qxb.so tools/siblings/qxb-siblings; do
  [[ -e "$build/$program" ]] || { echo "cap_attacks.sh: no $build/$program" >&2; exit 2; }
done
[[ -x "$server" ]] || { echo "cap_attacks.sh: no $server" >&2; exit 2; }
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ " $servers " != *" nginx "* || -x "$nginx" ]] || { echo "cap_attacks.sh: no nginx" >&2; exit 2; }
ulimit -n "$(ulimit -Hn)"

# shellcheck source=bench/lib/demo_tree.sh
source "$root/bench/lib/demo_tree.sh"
# For free_port only.
# shellcheck source=bench/lib/served_module.sh
source "$root/bench/lib/served_module.sh"
demo_tree qxb-cap-attacks "$build"
# The module answers the log files under its own folder; the slow readers ask this one, which
# nginx serves at the same path.
large=$work/bin/logs/cap-attacks.log
mkdir -p "$work/bin/logs"
truncate -s 64M "$large"
large_path="/api/qxb/log?file=$large"
for _ in $(seq 100); do [[ -s "$work/files/token.txt" ]] && break; sleep 0.1; done

# nginx_conf CAP PORT BACK_PORT: one process serving ping on PORT (a POST's body read whole, then
# answered by a second server block on BACK_PORT, as a proxied application would) and the large
# file at the module's path. nginx counts its listening sockets and its upstream connections
# against worker_connections: CAP + 2 leaves CAP for clients, as qxb-server's --max-connections
# counts them (a trickling body never reaches the upstream, so no attack takes a third).
nginx_conf() {
  local dir=$work/nginx
  cat <<CONF
daemon off;
master_process off;
worker_rlimit_nofile $(($1 * 2 + 64));
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections $(($1 + 2)); }
http {
  access_log off;
  default_type application/octet-stream;
  keepalive_requests 1000;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$2;
    location = /api/qxb/ping {
      # A return would answer at once and discard the body; the proxy reads it first.
      if (\$request_method != POST) { return 200 '{"ok":true}'; }
      proxy_pass http://127.0.0.1:$3;
    }
    location = /api/qxb/log { alias $large; }
  }
  server {
    listen 127.0.0.1:$3;
    location / { return 200 '{"ok":true}'; }
  }
}
CONF
}

# run_qxb CAP: qxb-server with that cap, then the attacks (and the body budget at the first cap).
run_qxb() {
  local budget=()
  [[ $1 == "${caps%% *}" ]] && budget=(--budget)
  # shellcheck disable=SC2086 # the options split into words, as given
  "$server" --module "$work/bin/qxb.so" --bind 127.0.0.1 --port 0 --max-connections "$1" \
    $host_args \
    >"$work/server-$1.out" 2>&1 &
  host_pid=$!
  pids+=("$host_pid")
  start_line=$(listening_line "$work/server-$1.out")
  echo "== $start_line"
  address=${start_line##*listening on }
  address=${address%% *}
  python3 "$here/cap_attacks.py" "${address%:*}" "${address##*:}" --cap "$1" \
    --large-path "$large_path" --token-file "$work/files/token.txt" \
    ${kind_args[@]:+"${kind_args[@]}"} ${wait_args[@]:+"${wait_args[@]}"} \
    ${budget[@]:+"${budget[@]}"}
  kill "$host_pid"
  wait "$host_pid" 2>/dev/null || true
}

# run_nginx CAP: nginx with that cap, then the same attacks.
run_nginx() {
  local port back_port
  port=$(free_port)
  back_port=$(free_port)
  mkdir -p "$work/nginx"
  nginx_conf "$1" "$port" "$back_port" >"$work/nginx/nginx.conf"
  "$nginx" -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  host_pid=$!
  pids+=("$host_pid")
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/api/qxb/ping" >/dev/null && break
    sleep 0.1
  done
  echo "== $("$nginx" -v 2>&1), worker_connections $(($1 + 2)), listening on 127.0.0.1:$port"
  python3 "$here/cap_attacks.py" 127.0.0.1 "$port" --cap "$1" --server-name nginx \
    --large-path "$large_path" ${kind_args[@]:+"${kind_args[@]}"} \
    ${wait_args[@]:+"${wait_args[@]}"}
  kill "$host_pid"
  wait "$host_pid" 2>/dev/null || true
}

for cap in $caps; do
  for name in $servers; do
    if [[ $name == nginx ]]; then run_nginx "$cap"; else run_qxb "$cap"; fi
  done
done
