#!/usr/bin/env bash
# README.md's nginx block, as an administrator copies it, with the self-signed certificate of its
# recipe: nginx -t passes on it, and an nginx serving it on free ports (in front of a stand-in of
# the host that answers every request with the Host it was given) answers the portal's name over
# HTTPS, on IPv4 and, where the machine has it, IPv6, with HSTS and no version in Server; sends its
# HTTP to HTTPS; answers nothing outside /api/qxb/; and closes every other name, or none, unanswered.
# usage: nginx_block.sh REPO
set -euo pipefail
repo=$1
. "$repo/tests/support/wait.sh"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
if [ ! -x "$nginx" ]; then
  echo "no nginx (Debian's nginx-light): skipped"
  exit 77
fi
work=$(mktemp -d /tmp/qxb-nginx.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "nginx_block.sh: $*" >&2
  [ ! -f "$work/error.log" ] || cat "$work/error.log" >&2
  exit 1
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
name=portal.municipio.example

# The README's block and recipe, as they stand there.
awk '/^`\/etc\/nginx\/sites-available\/qxb`:$/ { found = 1; next }
  found && /^```nginx$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$repo/README.md" >"$work/block.conf"
[ -s "$work/block.conf" ] || fail "README.md has no nginx block after /etc/nginx/sites-available/qxb"
awk '/^openssl req / { inside = 1 }
  inside { print; if ($0 !~ /\\$/) exit }' "$repo/README.md" >"$work/recipe.sh"
[ -s "$work/recipe.sh" ] || fail "README.md has no openssl req recipe"

# The recipe's certificate, in this folder rather than /etc/ssl.
sed -i -e "s|/etc/ssl/private/portal.key|$work/portal.key|" -e "s|/etc/ssl/certs/portal.pem|$work/portal.pem|" \
  "$work/recipe.sh"
bash "$work/recipe.sh" >"$work/openssl.out" 2>&1 || fail "the certificate recipe failed: $(cat "$work/openssl.out")"

http_port=$(free_port) https_port=$(free_port) upstream_port=$(free_port)
sed -e "s|listen 80|listen $http_port|" -e "s|listen \[::\]:80|listen [::]:$http_port|" \
  -e "s|listen 443|listen $https_port|" -e "s|listen \[::\]:443|listen [::]:$https_port|" \
  -e "s|server 127.0.0.1:8080;|server 127.0.0.1:$upstream_port;|" \
  -e "s|/etc/ssl/private/portal.key|$work/portal.key|" -e "s|/etc/ssl/certs/portal.pem|$work/portal.pem|" \
  "$work/block.conf" >"$work/site.conf"
# Without IPv6 on this machine, nginx cannot listen on [::]: those lines are left out, and the
# IPv6 case below with them.
ipv6=1
python3 -c 'import socket; s = socket.socket(socket.AF_INET6); s.bind(("::1", 0))' 2>/dev/null || ipv6=""
[ -n "$ipv6" ] || sed -i '/listen \[::\]/d' "$work/site.conf"
mkdir -p "$work/temp"
cat >"$work/nginx.conf" <<EOF
pid $work/nginx.pid;
error_log $work/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    include $work/site.conf;
}
EOF
"$nginx" -t -q -p "$work" -e "$work/error.log" -c "$work/nginx.conf" 2>"$work/test.out" ||
  fail "nginx -t: $(cat "$work/test.out")"
echo "nginx -t: the README's block passes"

# The stand-in of the host: every request answered 200 with the Host it was sent.
python3 - "$upstream_port" >"$work/upstream.out" 2>&1 <<'PY' &
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        body = ('{"host": "%s"}' % self.headers.get("Host", "")).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
print("listening on", flush=True)
server.serve_forever()
PY
pids+=($!)
listening_line "$work/upstream.out" "listening on" "${pids[-1]}" >/dev/null || fail "the stand-in host did not start"
"$nginx" -p "$work" -e "$work/error.log" -c "$work/nginx.conf" -g "daemon off;" &
pids+=($!)
nginx_up() { curl -s -o /dev/null "http://127.0.0.1:$http_port/"; [ $? -ne 7 ]; }
wait_until 30 nginx_up || fail "nginx did not start"

# One case per line: what is asked (curl's options; HOST and PORT/SPORT stand for the address and
# the ports), then what must come back: the status, or "closed" for an empty reply, or "refused"
# for a TLS handshake that fails.
cases=(
  "200|https://$name:SPORT/api/qxb/ping|--resolve $name:SPORT:127.0.0.1"
  "404|https://$name:SPORT/|--resolve $name:SPORT:127.0.0.1"
  "301|http://$name:PORT/api/qxb/ping|--resolve $name:PORT:127.0.0.1"
  "closed|http://other.example:PORT/api/qxb/ping|--resolve other.example:PORT:127.0.0.1"
  "closed|http://127.0.0.1:PORT/api/qxb/ping|"
  "refused|https://other.example:SPORT/api/qxb/ping|--resolve other.example:SPORT:127.0.0.1"
  "refused|https://127.0.0.1:SPORT/api/qxb/ping|"
)
[ -z "$ipv6" ] || cases+=(
  "200|https://$name:SPORT/api/qxb/ping|--resolve $name:SPORT:[::1]"
  "closed|http://[::1]:PORT/api/qxb/ping|"
)
failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r expected url options <<<"$case"
  url=${url//SPORT/$https_port} url=${url//PORT/$http_port}
  options=${options//SPORT/$https_port} options=${options//PORT/$http_port}
  status=0
  # shellcheck disable=SC2086
  got=$(curl -sS -k --max-time 10 -D "$work/headers" -o "$work/body" -w '%{http_code}' $options "$url" 2>/dev/null) ||
    status=$?
  case $status in
    0) ;;
    52) got=closed ;;
    35) got=refused ;;
    *) got="curl exit $status" ;;
  esac
  why=""
  if [ "$got" != "$expected" ]; then
    why="expected $expected"
  elif [ "$got" = 200 ] || [ "$got" = 404 ]; then
    # The portal's own answers over HTTPS: HSTS, and nginx without its version.
    grep -qi "^Strict-Transport-Security: max-age=31536000" "$work/headers" || why="no HSTS"
    grep -qix "Server: nginx"$'\r' "$work/headers" || why=$(grep -i '^Server:' "$work/headers" | tr -d '\r')
  fi
  if [ "$got" = 200 ] && [ -z "$why" ] && ! grep -qF "\"host\": \"$name:$https_port\"" "$work/body"; then
    why="the host got $(cat "$work/body")"
  fi
  if [ -n "$why" ]; then
    failed=1
    printf 'FAIL %-8s %s: %s\n' "$got" "$url" "$why"
  else
    printf 'ok   %-8s %s\n' "$got" "$url"
  fi
done
[ "$failed" = 0 ] || fail "the block does not answer as README.md says"
