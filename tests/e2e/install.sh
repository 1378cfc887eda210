#!/usr/bin/env bash
# Follows README.md's "Install on a Firebird server" as a municipality's IT would, on a Firebird
# server that this script starts as Debian's package leaves one (tests/fbserver/start.sh with
# QXB_FBSERVER_BARE=1: SYSDBA its only user, no database, SYSDBA's password in a file like
# /etc/firebird/3.0/SYSDBA.password): installs BUILD into a fresh prefix; makes the users through
# a first database; makes the server-process and workflow databases with the installed
# db/create-db.sh while ISC_PASSWORD still holds SYSDBA's password; stands in for an existing
# payroll database made by the previous release (the db/qxb files before 15-) with the payroll
# system's rows, owned by SYSDBA; fills the settings and the passwords file from their samples;
# starts the installed host the way the installed unit file does (its ExecStart, on a free port,
# with the passwords file as its environment). A request filed on the old payroll database fails,
# and the host names the missing table once on standard error with the command that adds it; a
# read of the premium-leave requests, on which KDWQXB was never given its rights, is refused. The
# installed db/update-db.sh then brings the database up to date, twice: the first run adds the
# table and its rights, and KDWQXB's rights on the premium-leave requests, the second adds
# nothing, and the payroll system's tables and every row stay as they were. Then, with no restart, the read
# refused before is served at once (the host keeps no attachment that read the rights before the
# grant), ping, an authenticated read and one filed request, and a stop with
# SIGTERM within the unit's TimeoutStopSec. The tree is read-only but for bin/logs, as it is for
# the service's user. No link to a database goes unwatched.
#
# With --package (as root, on a machine without a qxb of its own), the same from the Debian
# package instead of cmake --install: packages of this release and of an older one are built from
# BUILD (deploy/debian/build-deb.sh), lintian passes on this release's; the older one is installed
# with apt, the settings and the passwords filled in /etc/qxb, then the upgrade to this release
# keeps them, their owners and modes and the logs. The host runs as the installed unit runs it,
# under its sandbox as far as a machine without systemd as PID 1 can apply it (sandbox.py: the
# user qxb, no capability, the file system read-only but the logs, the system call and address
# family filters, no writable and executable memory). Then the removal keeps /etc/qxb, the logs
# and the user, and the purge removes the settings, the passwords, the logs and the tree.
# usage: install.sh CMAKE BUILD SIBLINGS REPO [--package]
set -euo pipefail
cmake=$1 build=$2 siblings=$3 repo=$4 package=${5:-}
. "$repo/tests/support/wait.sh"
# dpkg's state of the package qxb: empty when it is neither installed nor its configuration kept.
package_state() {
  dpkg-query -W -f='${db:Status-Abbrev}' qxb 2>/dev/null | grep -v '^[up]n' || true
}
if [ ! -x /usr/sbin/firebird ] || ! command -v isql-fb >/dev/null; then
  echo "no Firebird server or isql-fb (firebird3.0-server, firebird3.0-utils): skipped"
  exit 77
fi
if [ -n "$package" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root: the package is installed as root only: skipped"
    exit 77
  fi
  # The package lives in the system's own /opt/qxb and /etc/qxb: two test commands on one machine
  # take turns here, from before the look for a qxb of the machine's own to the purge.
  lock_dir=/run/lock
  [ -d "$lock_dir" ] && [ -w "$lock_dir" ] || lock_dir=/tmp
  exec 9>"$lock_dir/qxb-package-test.lock"
  flock -w 900 9 || { echo "install.sh: another package test held the machine for 900 s" >&2; exit 1; }
  if [ -n "$(package_state)" ] || [ -e /opt/qxb ] || [ -e /etc/qxb ]; then
    echo "this machine has a qxb of its own (package, /opt/qxb or /etc/qxb): skipped"
    exit 77
  fi
  if ! /usr/bin/python3 -c "import seccomp" 2>/dev/null; then
    echo "no python3-seccomp for the unit's system call filter: skipped"
    exit 77
  fi
fi
work=$(mktemp -d /tmp/qxb-install.XXXXXX)
if [ -n "$package" ]; then
  prefix=/opt/qxb settings=/etc/qxb/setup.json passwords=/etc/qxb/passwords
  unit=/lib/systemd/system/qxb.service
else
  prefix=$work/opt/qxb settings=$prefix/files/setup.json passwords=$work/passwords
  unit=$prefix/systemd/qxb.service
fi
fbdir=$work/fbserver
data=$fbdir/data
siblings_pid="" host="" made_user=""
id qxb >/dev/null 2>&1 || made_user=1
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
  "$repo/tests/fbserver/stop.sh" "$fbdir" >/dev/null 2>&1 || true
  if [ -n "$package" ]; then
    dpkg --purge qxb >/dev/null 2>&1 || true
    [ -z "$made_user" ] || deluser --system qxb >/dev/null 2>&1 || true
  fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# apt-get install of a package file, again while another apt or dpkg holds the lock.
apt_install() {
  for _ in $(seq 1 30); do
    if DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "$1" \
      >"$work/apt.out" 2>&1; then
      return 0
    fi
    grep -q "Could not get lock\|Unable to acquire the dpkg" "$work/apt.out" || return 1
    sleep 5
  done
  return 1
}
# The owner, group and mode of a file, as stat prints them.
owned() { stat -c '%U:%G %a' "$1"; }

# 1. The install: the tree of cmake --install, or the package of an older release.
if [ -n "$package" ]; then
  version=$(sed -n 's/^project(qxb VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
  "$repo/deploy/debian/build-deb.sh" "$build" "$work/debs" >"$work/deb.out" 2>&1 ||
    fail "build-deb.sh failed: $(cat "$work/deb.out")"
  "$repo/deploy/debian/build-deb.sh" "$build" "$work/debs" 0.9.0.0 >>"$work/deb.out" 2>&1 ||
    fail "build-deb.sh of an older release failed: $(cat "$work/deb.out")"
  new_deb=$work/debs/qxb_${version}_amd64.deb old_deb=$work/debs/qxb_0.9.0.0_amd64.deb
  if command -v lintian >/dev/null; then
    lintian --pedantic --fail-on error,warning,info "$new_deb" >"$work/lintian.out" 2>&1 ||
      fail "lintian: $(cat "$work/lintian.out")"
    grep -v "running with root privileges" "$work/lintian.out" || true
    echo "lintian: no error, warning or note on $(basename "$new_deb")"
  else
    echo "no lintian (Debian's lintian): the package is not checked by it"
  fi
  apt_install "$old_deb" || fail "apt-get install of the older package failed: $(cat "$work/apt.out")"
  [ "$(dpkg-query -W -f='${Version}' qxb)" = 0.9.0.0 ] || fail "the older package is not installed"
  if [ "$(getent passwd qxb | cut -d: -f7)" != /usr/sbin/nologin ] || [ "$(id -u qxb)" -ge 1000 ]; then
    fail "no system user qxb: $(getent passwd qxb)"
  fi
  [ "$(readlink "$prefix/files/setup.json")" = "$settings" ] ||
    fail "files/setup.json is not a link to $settings"
  [ "$(owned "$passwords")" = "root:root 600" ] || fail "$passwords is $(owned "$passwords")"
  [ "$(owned "$settings")" = "root:qxb 640" ] || fail "$settings is $(owned "$settings")"
  [ "$(owned "$prefix/bin/logs")" = "qxb:qxb 750" ] || fail "bin/logs is $(owned "$prefix/bin/logs")"
  for file in "$settings" "$passwords" /etc/logrotate.d/qxb; do
    grep -qxF "$file" /var/lib/dpkg/info/qxb.conffiles || fail "$file is not a configuration file"
  done
  if ! cmp -s "$unit" "$prefix/systemd/qxb.service" ||
    ! cmp -s /etc/logrotate.d/qxb "$prefix/systemd/qxb.logrotate"; then
    fail "the unit or the logrotate file is not the tree's"
  fi
  echo "installed the package 0.9.0.0: user qxb, $(owned "$settings") $settings, $(owned "$passwords") $passwords"
else
  "$cmake" --install "$build" --prefix "$prefix" >"$work/install.out" || fail "cmake --install failed"
fi
[ -f "$unit" ] || fail "no systemd/qxb.service installed"
grep -qxF "$prefix/bin/logs/server-process.log $prefix/bin/logs/log-email.txt {" \
  "$prefix/systemd/qxb.logrotate" || fail "systemd/qxb.logrotate does not name the logs of $prefix"

# 2. The database server, as Debian's package leaves it, on a port that is free now.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
QXB_FBSERVER_BARE=1 QXB_FBSERVER_PORT=$port "$repo/tests/fbserver/start.sh" "$fbdir" \
  >"$work/fbserver.out" 2>&1 || fail "the Firebird server did not start"
server=127.0.0.1/$port
sysdba_file=$fbdir/SYSDBA.password

# 3. The users, as README.md says: SYSDBA's password from the package's file; no database is
# there to connect to (security.db takes no remote connection), so a first one holds the
# connection and is dropped after.
set -a
# shellcheck disable=SC1090
. "$sysdba_file"
set +a
if echo "QUIT;" | isql-fb -q "$server:security.db" >"$work/security.out" 2>&1; then
  fail "the security database took a remote connection"
fi
# KDWQXB's password holds a quote, which the users' SQL and the passwords file carry as it is.
# shellcheck disable=SC2089,SC2090
quote="'"
QXB_DB_PASSWORD_QXB=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')${quote}q
QXB_DB_PASSWORD_PZX=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')
QXB_DB_PASSWORD_FLUXO=$QXB_DB_PASSWORD_PZX
# shellcheck disable=SC2090
export QXB_DB_PASSWORD_QXB QXB_DB_PASSWORD_PZX QXB_DB_PASSWORD_FLUXO
qxb_password=$QXB_DB_PASSWORD_QXB pzx_password=$QXB_DB_PASSWORD_PZX sysdba_password=$ISC_PASSWORD
sql_text() { printf "'%s'" "${1//\'/\'\'}"; }
{
  echo "CREATE DATABASE '$server:$data/qxb-users.fdb';"
  echo "CREATE USER KDWQXB PASSWORD $(sql_text "$QXB_DB_PASSWORD_QXB") USING PLUGIN Srp;"
  echo "CREATE USER KDWPZX PASSWORD $(sql_text "$QXB_DB_PASSWORD_PZX") USING PLUGIN Srp;"
  echo "GRANT CREATE DATABASE TO USER KDWQXB;"
  echo "GRANT CREATE DATABASE TO USER KDWPZX;"
  echo "COMMIT;"
  echo "DROP DATABASE;"
} | isql-fb -q -b >"$work/users.out" 2>&1 || fail "the users were not made"
[ ! -e "$data/qxb-users.fdb" ] || fail "the first database was not dropped"

# 4. The databases of the portal's own, in the same shell: ISC_PASSWORD still holds SYSDBA's.
for name in pzx fluxo; do
  "$prefix/db/create-db.sh" "$name" "$data/$name.fdb" --server "$server" >>"$work/db.out" 2>&1 ||
    fail "create-db.sh $name failed with ISC_PASSWORD set to SYSDBA's"
done

# 5. The payroll database as the previous release left it: the payroll system's, owned by
# SYSDBA, with its rows (the demo's stand in) and the previous release's objects of the portal.
old=$work/previous-db
mkdir -p "$old"
cp -r "$prefix/db/create-db.sh" "$prefix/db/connect.sh" "$prefix/db/qxb" "$old/"
rm "$old"/qxb/15-*.sql
"$old/create-db.sh" qxb "$data/folha.fdb" --server "$server" --user SYSDBA >>"$work/db.out" 2>&1 ||
  fail "the previous release's payroll database was not made"
payroll=$server:$data/folha.fdb
{
  printf "SET NAMES UTF8;\nCONNECT '%s';\nSET AUTODDL OFF;\n" "$payroll"
  for file in "$repo"/db/demo/qxb/*.sql; do printf "INPUT '%s';\n" "$file"; done
  echo "COMMIT;"
} >"$work/rows.sql"
ISC_USER=SYSDBA isql-fb -q -b -m -i "$work/rows.sql" >"$work/rows.out" 2>&1 ||
  fail "the payroll rows did not load"
isql-fb -q -b -m -i "$prefix/db/grant-payroll.sql" "$payroll" >"$work/grants.out" 2>&1 ||
  fail "db/grant-payroll.sql failed"
# The rights on one table of the portal's were never given to KDWQXB.
echo "REVOKE ALL ON QXBWEBSOLICITACAOLICPREM FROM USER KDWQXB; COMMIT;" |
  isql-fb -q -b "$payroll" >>"$work/grants.out" 2>&1 || fail "the rights on the premium-leave requests stayed"

# 6. The stand-in authentication and notification services, then the settings from the sample.
touch "$work/tokens.txt"
"$siblings" --bind 127.0.0.1 --port 0 --tokens "$work/tokens.txt" \
  --demo-token-file "$work/token.txt" >"$work/siblings.out" 2>&1 &
siblings_pid=$!
siblings_line=$(listening_line "$work/siblings.out" "listening on" "$siblings_pid") ||
  fail "the stand-in services did not start"
siblings_url=${siblings_line##*listening on }
[ -f "$prefix/files/setup.json.example" ] || fail "no files/setup.json.example installed"
cmp -s "$prefix/openapi.json" "$repo/api/openapi/openapi.json" || fail "no openapi.json installed"
python3 - "$prefix/files/setup.json.example" "$settings" "$port" \
  "$data" "$siblings_url" <<'PY' || fail "the settings sample lacks a setting"
import json, sys
sample, target, port, data, siblings = sys.argv[1:]
settings = json.load(open(sample, encoding="utf-8"))
values = {"urlBase": siblings, "urlBaseExterna": siblings}
for suffix, name in (("Qxb", "qxb"), ("Pzx", "pzx"), ("Fluxo", "fluxo")):
    values.update({"servidor" + suffix: "127.0.0.1", "porta" + suffix: int(port),
                   "banco" + suffix: f"{data}/{name}.fdb"})
values["bancoQxb"] = f"{data}/folha.fdb"
missing = sorted(set(values) - set(settings))
if missing:
    sys.exit(f"not in {sample}: {missing}")
settings.update(values)
json.dump(settings, open(target, "w", encoding="utf-8"), indent=2)
PY

# 7. The passwords file from its sample, readable by its owner only; the host gets no other.
[ -f "$prefix/systemd/passwords.example" ] || fail "no systemd/passwords.example installed"
(umask 077 && QXB=$qxb_password PZX=$pzx_password FLUXO=$pzx_password awk '
  /^QXB_DB_PASSWORD_[A-Z]+=/ { name = substr($0, 17, index($0, "=") - 17); $0 = "QXB_DB_PASSWORD_" name "=" ENVIRON[name] }
  { print }' "$prefix/systemd/passwords.example" >"$work/passwords.new")
(umask 077 && cat "$work/passwords.new" >"$passwords")
for variable in $(env | sed -n 's/^\(QXB_DB_PASSWORD_[A-Z]*\)=.*/\1/p'); do unset "$variable"; done
unset ISC_USER ISC_PASSWORD

# 7a. The upgrade to this release keeps the settings, the passwords, their owners and the logs.
if [ -n "$package" ]; then
  cp -p "$settings" "$work/setup.kept" && cp -p "$passwords" "$work/passwords.kept"
  echo "a line of the older release" >"$prefix/bin/logs/server-process.log"
  chown qxb:qxb "$prefix/bin/logs/server-process.log"
  apt_install "$new_deb" || fail "apt-get install of this release's package failed: $(cat "$work/apt.out")"
  [ "$(dpkg-query -W -f='${Version}' qxb)" = "$version" ] || fail "the upgrade did not install $version"
  cmp -s "$settings" "$work/setup.kept" || fail "the upgrade changed $settings"
  cmp -s "$passwords" "$work/passwords.kept" || fail "the upgrade changed $passwords"
  [ "$(owned "$passwords")" = "root:root 600" ] || fail "after the upgrade $passwords is $(owned "$passwords")"
  [ "$(owned "$settings")" = "root:qxb 640" ] || fail "after the upgrade $settings is $(owned "$settings")"
  [ "$(owned "$prefix/bin/logs")" = "qxb:qxb 750" ] ||
    fail "after the upgrade bin/logs is $(owned "$prefix/bin/logs")"
  grep -q "older release" "$prefix/bin/logs/server-process.log" || fail "the upgrade lost the logs"
  echo "upgraded to $version: $settings, $passwords and bin/logs kept"
fi

# 8. The installed host as the unit starts it, on a free port; the tree read-only but its logs.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
read_timeout=$(sed -n 's/.*--read-timeout \([0-9]*\).*/\1/p' <<<"$exec_start")
stop_timeout=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)$/\1/p' "$unit")
command_timeout=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["timeoutComandoBanco"])' \
  "$settings")
# The documented stop bound: --read-timeout + 2 x timeoutComandoBanco + 10 s.
if [ -z "$read_timeout" ] || [ -z "$stop_timeout" ] ||
  [ "$stop_timeout" -lt $((read_timeout + 2 * ((command_timeout + 999) / 1000) + 10)) ]; then
  fail "TimeoutStopSec=$stop_timeout is not the stop bound of --read-timeout $read_timeout and timeoutComandoBanco $command_timeout"
fi
read -r -a command <<<"${exec_start/--port 8080/--port 0}"
if [ -n "$package" ]; then
  /usr/bin/python3 "$repo/tests/e2e/sandbox.py" "$unit" -- "${command[@]}" \
    >"$work/server.out" 2>"$work/server-err.out" &
else
  chmod -R a-w "$prefix"
  chmod u+w "$prefix/bin/logs" || fail "no bin/logs installed"
  (
    # As systemd reads an EnvironmentFile: NAME=value lines, comments skipped.
    while IFS= read -r line; do
      case $line in "#"* | "") continue ;; esac
      export "${line%%=*}=${line#*=}"
    done <"$passwords"
    exec "${command[@]}"
  ) >"$work/server.out" 2>"$work/server-err.out" &
fi
host=$!
server_line=$(listening_line "$work/server.out" "listening on" "$host") || fail "the host did not start"
address=$(sed 's/.*listening on \([^ ]*\).*/\1/' <<<"$server_line")
api=http://$address/api/qxb
if grep -q "QXB_DB_PASSWORD" "$work/server-err.out"; then fail "the host lacks a password"; fi

token=$(cat "$work/token.txt")
ask() {
  local expected=$1
  shift
  local status
  status=$(curl -s -o "$work/answer.out" -w '%{http_code}' --max-time 60 "$@") || true
  [ "$status" = "$expected" ] || fail "$* answered $status, not $expected: $(cat "$work/answer.out")"
}
rest_from=$(date -d "$(date +%Y-%m-01) +1 month" +%Y-%m-%d)
rest_to=$(date -d "$rest_from +29 days" +%Y-%m-%d)
file_vacation() {
  ask "$1" -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    -d '{"empresa": "001", "registro": "000103", "gozoini": "'"$rest_from"'", "gozofim": "'"$rest_to"'", "diasabono": 0, "pagtoano": "'"${rest_from:0:4}"'", "pagtomes": "'"${rest_from:5:2}"'", "texto_solicitacao": "Instalação"}' \
    "$api/solicitacoes/ferias"
}

# 9. Not yet brought up to date, the payroll database lacks this release's table: every request
# filed fails, and the host's standard error names the table once, with the command that adds it
# (each failed answer has its own line, with the database's error).
file_vacation 500
grep -q "Table unknown" "$work/answer.out" || fail "not the missing table's error: $(cat "$work/answer.out")"
file_vacation 500
notices=$(grep -c "lacks the table QXBWEBSOLICITACAOTRAVA" "$work/server-err.out" || true)
[ "$notices" = 1 ] || fail "the missing table was named $notices times on standard error, not once"
grep -F "POST /api/qxb/solicitacoes/ferias failed: the payroll database lacks the table QXBWEBSOLICITACAOTRAVA of the portal's own: add it with $prefix/db/update-db.sh qxb DATABASE" \
  "$work/server-err.out" >/dev/null || fail "the line names no command: $(cat "$work/server-err.out")"
grep "QXBWEBSOLICITACAOTRAVA" "$work/server-err.out"
# A read of the table whose rights KDWQXB lacks is refused: the host's attachment reads them now.
leaves="$api/solicitacoes/licencas/premios?empresa=001&registro=000103"
ask 500 -H "Authorization: Bearer $token" "$leaves"
grep -q "no permission for SELECT access to TABLE QXBWEBSOLICITACAOLICPREM" "$work/answer.out" ||
  fail "not the missing rights' error: $(cat "$work/answer.out")"

# 10. The installed db/update-db.sh, as SYSDBA, twice. The state of the database it keeps: every
# table's columns, the indexes, sequences and rights (but those on the objects the engine names
# itself, RDB$n: a new table's columns get such types, with their owner's right to use them, and
# those on the premium-leave requests), and the rows of every table. The first run adds the table
# of this release and KDWQXB's rights on it and on the premium-leave requests, and changes nothing
# else; the second finds nothing to add.
snapshot() {
  local all=$1 skip="''"
  [ "$all" = 1 ] || skip="'QXBWEBSOLICITACAOTRAVA'"
  {
    echo "SET HEADING OFF; SET BLOB ALL;"
    echo "SELECT RDB\$RELATION_NAME, RDB\$FIELD_NAME, RDB\$FIELD_SOURCE, RDB\$NULL_FLAG, RDB\$FIELD_POSITION FROM RDB\$RELATION_FIELDS WHERE RDB\$RELATION_NAME <> $skip ORDER BY 1, 2;"
    echo "SELECT RDB\$INDEX_NAME, RDB\$RELATION_NAME FROM RDB\$INDICES WHERE RDB\$RELATION_NAME <> $skip ORDER BY 1;"
    echo "SELECT RDB\$GENERATOR_NAME FROM RDB\$GENERATORS ORDER BY 1;"
    echo "SELECT RDB\$USER, RDB\$PRIVILEGE, RDB\$RELATION_NAME, RDB\$FIELD_NAME FROM RDB\$USER_PRIVILEGES WHERE RDB\$RELATION_NAME NOT IN ($skip, 'QXBWEBSOLICITACAOLICPREM') AND RDB\$RELATION_NAME NOT STARTING 'RDB\$' ORDER BY 1, 2, 3, 4;"
    echo "SELECT TRIM(RDB\$RELATION_NAME) FROM RDB\$RELATIONS WHERE RDB\$SYSTEM_FLAG = 0 ORDER BY 1;" |
      ISC_USER=SYSDBA ISC_PASSWORD=$sysdba_password isql-fb -q -pag 0 "$payroll" |
      awk -v skip="$skip" 'NF == 1 && "\047" $1 "\047" != skip { printf "SELECT * FROM \"%s\";\n", $1 }'
  } | ISC_USER=SYSDBA ISC_PASSWORD=$sysdba_password isql-fb -q -b -pag 0 "$payroll" ||
    fail "the database's state could not be read"
}
update_payroll() {
  ISC_PASSWORD=$sysdba_password "$prefix/db/update-db.sh" qxb "$data/folha.fdb" --server "$server" \
    --user SYSDBA
}
snapshot 0 >"$work/before.state"
update_payroll >"$work/update-1.out" 2>&1 || fail "update-db.sh failed on the previous release's database"
snapshot 0 >"$work/after.state"
cmp -s "$work/before.state" "$work/after.state" ||
  fail "update-db.sh changed more than its table: $(diff "$work/before.state" "$work/after.state" | head -20)"
grep -q "table QXBWEBSOLICITACAOTRAVA (15-solicitacoes-travas.sql)" "$work/update-1.out" ||
  fail "the first update did not add the table"
grep -q "right SELECT, INSERT, UPDATE, DELETE on QXBWEBSOLICITACAOTRAVA for KDWQXB" "$work/update-1.out" ||
  fail "the first update did not give KDWQXB its rights"
grep -q "right SELECT, INSERT, UPDATE, DELETE on QXBWEBSOLICITACAOLICPREM for KDWQXB" "$work/update-1.out" ||
  fail "the first update did not give KDWQXB its rights on the premium-leave requests"
snapshot 1 >"$work/after.state"
update_payroll >"$work/update-2.out" 2>&1 || fail "update-db.sh failed on an up-to-date database"
snapshot 1 >"$work/again.state"
cmp -s "$work/after.state" "$work/again.state" || fail "the second update changed the database"
grep -q "is up to date: nothing added" "$work/update-2.out" || fail "the second update added something"
for name in pzx fluxo; do
  QXB_DB_PASSWORD_PZX=$pzx_password QXB_DB_PASSWORD_FLUXO=$pzx_password \
    "$prefix/db/update-db.sh" "$name" "$data/$name.fdb" --server "$server" \
    >>"$work/update-2.out" 2>&1 || fail "update-db.sh $name failed"
done
[ "$(grep -c "is up to date: nothing added" "$work/update-2.out")" = 3 ] ||
  fail "the databases of this release were not up to date: $(cat "$work/update-2.out")"
cat "$work/update-1.out" "$work/update-2.out"

# 11. The read refused before, first: served at once, with no restart. Then ping, a read with an
# admitted token and one request filed.
ask 200 -H "Authorization: Bearer $token" "$leaves"
ask 200 "$api/ping"
grep -q '"qxb' "$work/answer.out" || fail "ping answered $(cat "$work/answer.out")"
# The release is the VERSION of project() in CMakeLists.txt, which the module carries.
version=$(sed -n 's/^project(qxb VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
grep -qF "\"serverVersion\":\"$version\"" "$work/answer.out" ||
  fail "ping does not answer the release $version: $(cat "$work/answer.out")"
ask 200 -H "Authorization: Bearer $token" "$api/bancos"
grep -q '"nome"' "$work/answer.out" || fail "no banks read: $(cat "$work/answer.out")"
file_vacation 201
logged_ping() { grep -q "GET /api/qxb/ping" "$prefix"/bin/logs/access_qxb_*.log 2>/dev/null; }
wait_until 30 logged_ping || fail "the access log in bin/logs has no line of the ping"
# The watchdog tells a link's socket apart from another one to the same local end by asking the
# kernel over netlink (sock_diag), which only a link to a server of several addresses does: the
# same question, under the unit's sandbox, finds the host's attachments.
if [ -n "$package" ]; then
  probe=$(/usr/bin/python3 -B "$repo/tests/e2e/sandbox.py" "$unit" -- \
    /usr/bin/python3 -B "$repo/tests/e2e/sock_diag.py" "$port" 2>"$work/probe.out") ||
    fail "the watchdog's question to the kernel is refused under the unit: $(tail -1 "$work/probe.out")"
  [ "${probe%% *}" -ge 1 ] || fail "under the unit the kernel finds no socket of the host: $probe"
  echo "under the unit's sandbox, sock_diag: $probe"
fi

# 12. The stop, within the unit's TimeoutStopSec.
started=$(date +%s)
kill -TERM "$host"
status=0
host_ended() { ! kill -0 "$host" 2>/dev/null; }
wait_until "$stop_timeout" host_ended || fail "the host still runs ${stop_timeout} s after SIGTERM"
wait "$host" || status=$?
host=""
[ "$status" -eq 0 ] || fail "the host exited with $status after SIGTERM"
if grep "the watchdog cannot tell apart" "$work/server-err.out"; then
  fail "a link to a database is not watched"
fi
echo "installed into $prefix, served $api, stopped in $(($(date +%s) - started)) s (bound ${stop_timeout} s)"

# 13. The removal keeps the settings, the passwords, the logs and the user; the purge removes all
# but the user.
if [ -n "$package" ]; then
  [ -z "$(find "$prefix/bin/logs" -name 'access_qxb_*.log' ! -user qxb)" ] ||
    fail "an access log is not qxb's"
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q qxb >"$work/apt.out" 2>&1 ||
    fail "apt-get remove failed: $(cat "$work/apt.out")"
  if [ -e "$prefix/bin/qxb.so" ] || [ -e "$unit" ]; then
    fail "the removal left the programs or the unit"
  fi
  if ! cmp -s "$settings" "$work/setup.kept" || ! cmp -s "$passwords" "$work/passwords.kept"; then
    fail "the removal did not keep /etc/qxb"
  fi
  ls "$prefix"/bin/logs/access_qxb_*.log >/dev/null 2>&1 || fail "the removal did not keep the logs"
  id qxb >/dev/null || fail "the removal removed the user qxb"
  echo "removed: /etc/qxb/{setup.json,passwords} and $(find "$prefix/bin/logs" -type f | wc -l) logs kept"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q qxb >"$work/apt.out" 2>&1 ||
    fail "apt-get purge failed: $(cat "$work/apt.out")"
  for path in /etc/qxb "$prefix" /etc/logrotate.d/qxb; do
    [ ! -e "$path" ] || fail "the purge left $path"
  done
  if dpkg-statoverride --list | grep -q "/opt/qxb\|/etc/qxb"; then
    fail "the purge left the owners kept for the package"
  fi
  [ -z "$(package_state)" ] || fail "the purge left the package in the state $(package_state)"
  echo "purged: no /etc/qxb, no $prefix"
fi
