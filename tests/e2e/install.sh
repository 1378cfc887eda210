#!/usr/bin/env bash
# Follows README.md's "Install on a Firebird server" as a new user would, on the private Firebird
# server of tests/fbserver: installs BUILD into a fresh prefix, makes the three databases on the
# server with the installed db/create-db.sh, fills the installed settings sample for that server
# and the passwords file from its sample, starts the installed host the way the installed unit
# file does (its ExecStart, on a free port, with the passwords file as its environment), asks
# ping, an authenticated read and one filed request, and stops it with SIGTERM within the unit's
# TimeoutStopSec. The tree is read-only but for bin/logs, as it is for the service's user.
# usage: install.sh CMAKE BUILD SIBLINGS REPO
set -euo pipefail
cmake=$1 build=$2 siblings=$3 repo=$4
if [ -z "${QXB_FBSERVER_PORT:-}" ] || [ -z "${QXB_FBSERVER_DIR:-}" ]; then
  echo "no private Firebird server (tests/fbserver/start.sh DIR, then source DIR/env): skipped"
  exit 77
fi
work=$(mktemp -d /tmp/qxb-install.XXXXXX)
prefix=$work/opt/qxb
server=127.0.0.1/$QXB_FBSERVER_PORT
# The server may create databases only under its data folder.
data=$QXB_FBSERVER_DIR/data/$(basename "$work")
qxb_password=$QXB_DB_PASSWORD_QXB pzx_password=$QXB_DB_PASSWORD_PZX
fluxo_password=$QXB_DB_PASSWORD_FLUXO
siblings_pid="" host=""
made=()
fail() {
  echo "install.sh: $*" >&2
  for log in "$work"/*.out "$prefix"/bin/logs/*; do
    [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}
cleanup() {
  for pid in $host $siblings_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $host $siblings_pid; do wait "$pid" 2>/dev/null || true; done
  for name in "${made[@]}"; do
    local user=KDWPZX password=$pzx_password
    [ "$name" = qxb ] && user=KDWQXB password=$qxb_password
    printf "CONNECT '%s';\nDROP DATABASE;\n" "$server:$data/$name.fdb" |
      ISC_USER=$user ISC_PASSWORD=$password isql-fb -q >/dev/null 2>&1 || true
  done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work" "$data"
}
trap cleanup EXIT

# Waits for the line that the program PID prints once it listens, and echoes it.
listening_line() {
  local file=$1 pattern=$2 pid=$3
  for _ in $(seq 300); do
    if grep -q "$pattern" "$file" 2>/dev/null; then
      grep -m1 "$pattern" "$file"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "no '$pattern' in $file"
}

# 1. The install.
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.out" || fail "cmake --install failed"
unit=$prefix/systemd/qxb.service
[ -f "$unit" ] || fail "no systemd/qxb.service installed"

# 2. The databases, with the documented command and the passwords from their variables
# (KDWQXB's for qxb, KDWPZX's for pzx and fluxo).
mkdir -p "$data"
for name in qxb pzx fluxo; do
  "$prefix/db/create-db.sh" "$name" "$data/$name.fdb" --server "$server" >>"$work/db.out" 2>&1 ||
    fail "create-db.sh $name failed"
  made+=("$name")
done
# The payroll system fills the payroll tables; the demo's rows stand in for it here.
{
  printf "SET NAMES UTF8;\nCONNECT '%s';\nSET AUTODDL OFF;\n" "$server:$data/qxb.fdb"
  for file in "$repo"/db/demo/qxb/*.sql; do printf "INPUT '%s';\n" "$file"; done
  echo "COMMIT;"
} >"$work/rows.sql"
ISC_USER=KDWQXB ISC_PASSWORD=$qxb_password isql-fb -q -b -m -i "$work/rows.sql" \
  >"$work/rows.out" 2>&1 || fail "the payroll rows did not load"
# The grants of a payroll database owned by another user, here given by its owner.
ISC_USER=KDWQXB ISC_PASSWORD=$qxb_password isql-fb -q -b -m -i "$prefix/db/grant-payroll.sql" \
  "$server:$data/qxb.fdb" >"$work/grants.out" 2>&1 || fail "db/grant-payroll.sql failed"

# 3. The stand-in authentication and notification services, then the settings from the sample.
touch "$work/tokens.txt"
"$siblings" --bind 127.0.0.1 --port 0 --tokens "$work/tokens.txt" \
  --demo-token-file "$work/token.txt" >"$work/siblings.out" 2>&1 &
siblings_pid=$!
siblings_url=$(listening_line "$work/siblings.out" "listening on" "$siblings_pid" | sed 's/.*listening on //')
[ -f "$prefix/files/setup.json.example" ] || fail "no files/setup.json.example installed"
python3 - "$prefix/files/setup.json.example" "$prefix/files/setup.json" "$QXB_FBSERVER_PORT" \
  "$data" "$siblings_url" <<'PY' || fail "the settings sample lacks a setting"
import json, sys
sample, target, port, data, siblings = sys.argv[1:]
settings = json.load(open(sample, encoding="utf-8"))
values = {"urlBase": siblings, "urlBaseExterna": siblings}
for suffix, name in (("Qxb", "qxb"), ("Pzx", "pzx"), ("Fluxo", "fluxo")):
    values.update({"servidor" + suffix: "127.0.0.1", "porta" + suffix: int(port),
                   "banco" + suffix: f"{data}/{name}.fdb"})
missing = sorted(set(values) - set(settings))
if missing:
    sys.exit(f"not in {sample}: {missing}")
settings.update(values)
json.dump(settings, open(target, "w", encoding="utf-8"), indent=2)
PY

# 4. The passwords file from its sample, readable by its owner only; the host gets no other.
[ -f "$prefix/systemd/passwords.example" ] || fail "no systemd/passwords.example installed"
(umask 077 && QXB=$qxb_password PZX=$pzx_password FLUXO=$fluxo_password awk '
  /^QXB_DB_PASSWORD_[A-Z]+=/ { name = substr($0, 17, index($0, "=") - 17); $0 = "QXB_DB_PASSWORD_" name "=" ENVIRON[name] }
  { print }' "$prefix/systemd/passwords.example" >"$work/passwords")
chmod 0600 "$work/passwords"
for variable in $(env | sed -n 's/^\(QXB_DB_PASSWORD_[A-Z]*\)=.*/\1/p'); do unset "$variable"; done

# 5. The installed host as the unit starts it, on a free port; the tree read-only but its logs.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
read_timeout=$(sed -n 's/.*--read-timeout \([0-9]*\).*/\1/p' <<<"$exec_start")
stop_timeout=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)$/\1/p' "$unit")
command_timeout=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["timeoutComandoBanco"])' \
  "$prefix/files/setup.json")
# The documented stop bound: --read-timeout + 2 x timeoutComandoBanco + 10 s.
if [ -z "$read_timeout" ] || [ -z "$stop_timeout" ] ||
  [ "$stop_timeout" -lt $((read_timeout + 2 * ((command_timeout + 999) / 1000) + 10)) ]; then
  fail "TimeoutStopSec=$stop_timeout is not the stop bound of --read-timeout $read_timeout and timeoutComandoBanco $command_timeout"
fi
chmod -R a-w "$prefix"
chmod u+w "$prefix/bin/logs" || fail "no bin/logs installed"
read -r -a command <<<"${exec_start/--port 8080/--port 0}"
(
  # As systemd reads an EnvironmentFile: NAME=value lines, comments skipped.
  while IFS= read -r line; do
    case $line in "#"* | "") continue ;; esac
    export "${line%%=*}=${line#*=}"
  done <"$work/passwords"
  exec "${command[@]}"
) >"$work/server.out" 2>"$work/server-err.out" &
host=$!
address=$(listening_line "$work/server.out" "listening on" "$host" | sed 's/.*listening on \([^ ]*\).*/\1/')
api=http://$address/api/qxb
if grep -q "QXB_DB_PASSWORD" "$work/server-err.out"; then fail "the host lacks a password"; fi

# 6. Ping, a read with an admitted token and one request filed.
token=$(cat "$work/token.txt")
ask() {
  local expected=$1
  shift
  local status
  status=$(curl -s -o "$work/answer.out" -w '%{http_code}' --max-time 60 "$@") || true
  [ "$status" = "$expected" ] || fail "$* answered $status, not $expected: $(cat "$work/answer.out")"
}
ask 200 "$api/ping"
grep -q '"qxb' "$work/answer.out" || fail "ping answered $(cat "$work/answer.out")"
ask 200 -H "Authorization: Bearer $token" "$api/bancos"
grep -q '"nome"' "$work/answer.out" || fail "no banks read: $(cat "$work/answer.out")"
rest_from=$(date -d "$(date +%Y-%m-01) +1 month" +%Y-%m-%d)
rest_to=$(date -d "$rest_from +29 days" +%Y-%m-%d)
ask 201 -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
  -d '{"empresa": "001", "registro": "000103", "gozoini": "'"$rest_from"'", "gozofim": "'"$rest_to"'", "diasabono": 0, "pagtoano": "'"${rest_from:0:4}"'", "pagtomes": "'"${rest_from:5:2}"'", "texto_solicitacao": "Instalação"}' \
  "$api/solicitacoes/ferias"
grep -q "GET /api/qxb/ping" "$prefix"/bin/logs/access_qxb_*.log 2>/dev/null ||
  sleep 1
grep -q "GET /api/qxb/ping" "$prefix"/bin/logs/access_qxb_*.log ||
  fail "the access log in bin/logs has no line of the ping"

# 7. The stop, within the unit's TimeoutStopSec.
started=$(date +%s)
kill -TERM "$host"
status=0
for _ in $(seq $((stop_timeout * 10))); do
  kill -0 "$host" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$host" 2>/dev/null && fail "the host still runs ${stop_timeout} s after SIGTERM"
wait "$host" || status=$?
host=""
[ "$status" -eq 0 ] || fail "the host exited with $status after SIGTERM"
echo "installed into $prefix, served $api, stopped in $(($(date +%s) - started)) s (bound ${stop_timeout} s)"
