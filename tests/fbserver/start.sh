#!/bin/bash
# Starts a private Firebird server for the tests that go over TCP, and creates their databases.
#
#   start.sh [DIR]        DIR defaults to $QXB_FBSERVER_DIR, else /tmp/qxb-fbserver
#
# Everything lives under DIR: the server's own configuration folder and security database, its
# lock and temporary folders, the databases (DIR/data) and DIR/env, a file for `source` that
# exports the server's address, the database paths, QXB_DB_PASSWORD_<TARGET> of every target and
# the QXB_TEST_FB_* settings of the data layer's tests.
# The server listens on 127.0.0.1 only, on $QXB_FBSERVER_PORT or the first free port from 30500.
# A password already in the environment is used for the user of its target; otherwise a random
# one is made. Passwords are never printed and never passed on a command line. Stop with stop.sh.
# With QXB_FBSERVER_BARE=1 the server is as Debian's package leaves it: SYSDBA its only user, no
# database, and SYSDBA's password in DIR/SYSDBA.password (ISC_USER and ISC_PASSWORD lines, as
# /etc/firebird/3.0/SYSDBA.password); DIR/env then exports the server's address only.
set -euo pipefail
. "$(dirname "$0")/../support/wait.sh"
. "$(dirname "$0")/process.sh"

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
dir=${1:-${QXB_FBSERVER_DIR:-/tmp/qxb-fbserver}}
bare=${QXB_FBSERVER_BARE:-0}
fbroot=/usr/lib/x86_64-linux-gnu/firebird/3.0
server_bin=/usr/sbin/firebird

fail() {
  echo "start.sh: $*" >&2
  exit 1
}

[ -x "$server_bin" ] || fail "$server_bin not found (apt-get install firebird3.0-server)"
isql=$(command -v isql-fb) || fail "isql-fb not found (apt-get install firebird3.0-utils)"
if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
  fail "a server already runs from $dir (stop.sh first)"
fi

# Target, its database user. Targets of one user share that user's password.
targets=(
  QXB:KDWQXB PZX:KDWPZX FLUXO:KDWPZX EMAIL:KDWPZX AGENDAMENTO:KDWPZX ARQUIVO:KDWANEXOS
  GOM:SYSDBA KWF:KDWKWF KWFLEGACY:KDWVORN8 LZD:KDWVORN8 VORN:KDWVORN8 VORNNUVRAD:KDWVORN8
  SIMPLESNACIONAL:QUARVALE TARVENISCO:SYSDBA PUSHNOTIFICATION:SYSDBA WHATSAPP:SYSDBA
  QUARVALEHUB:SYSDBA INTEGRADOR:SYSDBA
)
# Database, owner: the databases the tests open over TCP.
databases=(qxb:KDWQXB pzx:KDWPZX fluxo:KDWPZX)

declare -A password
for entry in "${targets[@]}"; do
  target=${entry%%:*} user=${entry#*:}
  given=$(printenv "QXB_DB_PASSWORD_$target" || true)
  [ -n "$given" ] || continue
  if [ -n "${password[$user]:-}" ] && [ "${password[$user]}" != "$given" ]; then
    fail "the targets of user $user are given different passwords (QXB_DB_PASSWORD_$target)"
  fi
  password[$user]=$given
done
for entry in "${targets[@]}"; do
  user=${entry#*:}
  [ -n "${password[$user]:-}" ] || password[$user]=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
done

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
port=${QXB_FBSERVER_PORT:-}
if [ -z "$port" ]; then
  port=30500
  while port_in_use "$port"; do
    port=$((port + 1))
    [ "$port" -lt 30600 ] || fail "no free port in 30500-30599"
  done
elif port_in_use "$port"; then
  fail "port $port is in use"
fi

if [ -e "$dir" ] && [ -n "$(ls -A "$dir")" ] && [ ! -f "$dir/conf/firebird.conf" ]; then
  fail "$dir is not empty and is not a test server's folder"
fi
rm -rf "$dir"
mkdir -p "$dir/conf" "$dir/lock" "$dir/tmp" "$dir/data"
chmod 700 "$dir"
for item in plugins lib UDF firebird.msg; do
  ln -s "$fbroot/$item" "$dir/conf/$item"
done
cp "$fbroot/plugins.conf" "$dir/conf/"
# The character-set module must lie in this root itself: reached through a link to the system's
# copy, the engine does not take its character sets (WIN1252 "is not installed").
mkdir "$dir/conf/intl"
cp "$fbroot/intl/libfbintl.so" "$fbroot/intl/fbintl.conf" "$dir/conf/intl/"
cat >"$dir/conf/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
ServerMode = Super
SecurityDatabase = $dir/conf/security3.fdb
AuthServer = Srp
AuthClient = Srp
UserManager = Srp
WireCrypt = Enabled
DatabaseAccess = Restrict $dir/data
ExternalFileAccess = None
UdfAccess = None
EOF
cat >"$dir/conf/databases.conf" <<EOF
security.db = $dir/conf/security3.fdb
{
  RemoteAccess = false
}
EOF

sql_quote() {
  printf "'%s'" "${1//\'/\'\'}"
}

# The security database is made through the embedded engine with this folder's configuration,
# before the server holds it; the users' statements go through a pipe, never a file.
make_security_database() {
  local entry user
  echo "CREATE DATABASE $(sql_quote "$dir/conf/security3.fdb");"
  echo "COMMIT;"
  if [ "$bare" = 1 ]; then
    echo "CREATE OR ALTER USER SYSDBA PASSWORD $(sql_quote "${password[SYSDBA]}") USING PLUGIN Srp;"
    echo "COMMIT;"
    return
  fi
  for user in $(printf '%s\n' "${targets[@]#*:}" | sort -u); do
    echo "CREATE OR ALTER USER $user PASSWORD $(sql_quote "${password[$user]}") USING PLUGIN Srp;"
  done
  for entry in "${databases[@]}"; do
    echo "GRANT CREATE DATABASE TO USER ${entry#*:};"
  done
  echo "COMMIT;"
}
make_security_database |
  FIREBIRD="$dir/conf" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp" ISC_USER=SYSDBA \
    "$isql" -q -b >"$dir/setup.out" 2>&1 || {
  cat "$dir/setup.out" >&2
  fail "could not make the security database"
}

FIREBIRD="$dir/conf" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp" \
  setsid "$server_bin" >"$dir/server.out" 2>&1 </dev/null &
echo $! >"$dir/pid"
# Its own socket: a program that took the port since it was found free would answer for it.
listening() {
  listens "$(cat "$dir/pid")" "$port" && return 0
  kill -0 "$(cat "$dir/pid")" 2>/dev/null || { cat "$dir/server.out" >&2; fail "the server exited"; }
  return 1
}
wait_until 60 listening || {
  "$here/stop.sh" "$dir"
  fail "the server does not listen on port $port within 60 s (another program may hold it)"
}

env_quote() {
  printf "'%s'" "${1//\'/\'\\\'\'}"
}
umask 077
if [ "$bare" = 1 ]; then
  printf 'ISC_USER=sysdba\nISC_PASSWORD=%s\n' "$(env_quote "${password[SYSDBA]}")" >"$dir/SYSDBA.password"
  {
    echo "export QXB_FBSERVER_DIR=$(env_quote "$dir")"
    echo "export QXB_FBSERVER_HOST=127.0.0.1"
    echo "export QXB_FBSERVER_PORT=$port"
  } >"$dir/env"
  echo "Bare Firebird test server on 127.0.0.1/$port (pid $(cat "$dir/pid")); source $dir/env"
  exit 0
fi
for entry in "${databases[@]}"; do
  name=${entry%%:*} owner=${entry#*:}
  ISC_PASSWORD=${password[$owner]} "$repo/db/create-db.sh" "$name" "$dir/data/$name.fdb" \
    --server "127.0.0.1/$port" --user "$owner" >/dev/null ||
    { "$here/stop.sh" "$dir"; fail "could not create the $name database"; }
done

{
  echo "export QXB_FBSERVER_DIR=$(env_quote "$dir")"
  echo "export QXB_FBSERVER_HOST=127.0.0.1"
  echo "export QXB_FBSERVER_PORT=$port"
  for entry in "${databases[@]}"; do
    name=${entry%%:*}
    echo "export QXB_FBSERVER_DB_${name^^}=$(env_quote "$dir/data/$name.fdb")"
  done
  for entry in "${targets[@]}"; do
    echo "export QXB_DB_PASSWORD_${entry%%:*}=$(env_quote "${password[${entry#*:}]}")"
  done
  # The data layer's own server tests make their databases in QXB_TEST_FB_DATA as KDWQXB.
  echo "export QXB_TEST_FB_SERVER=127.0.0.1"
  echo "export QXB_TEST_FB_PORT=$port"
  echo "export QXB_TEST_FB_USER=KDWQXB"
  echo "export QXB_TEST_FB_PASSWORD=$(env_quote "${password[KDWQXB]}")"
  echo "export QXB_TEST_FB_DATA=$(env_quote "$dir/data")"
} >"$dir/env"
echo "Firebird test server on 127.0.0.1/$port (pid $(cat "$dir/pid")); source $dir/env"
