#!/bin/sh
# Creates one of the module's databases from the DDL files beside this script.
#
#   create-db.sh NAME PATH [--server HOST[/PORT]] [--user USER] [--force]
#
# NAME is a folder here (qxb, pzx, fluxo); its *.sql files run in name order. Without --server the
# database file PATH is made through the embedded engine; with it, PATH is the file on that server.
# The owner is USER, by default the database user of the target that reads the database, so the
# module's connections own what they read and write. On a server the owner's password comes from
# QXB_DB_PASSWORD_<NAME> when USER is that target's user and the variable is set, else from
# ISC_PASSWORD (which may hold SYSDBA's for the step before); it is never printed nor put on a
# command line.
# An existing file is refused unless --force, which replaces it. A failed run removes what it made.
set -eu

here=$(cd "$(dirname "$0")" && pwd)

usage() {
  echo "usage: $0 NAME PATH [--server HOST[/PORT]] [--user USER] [--force]" >&2
  exit 2
}

[ $# -ge 2 ] || usage
name=$1
path=$2
shift 2
server=""
owner=""
force=0
while [ $# -gt 0 ]; do
  case $1 in
    --server) [ $# -ge 2 ] || usage; server=$2; shift 2 ;;
    --user) [ $# -ge 2 ] || usage; owner=$2; shift 2 ;;
    --force) force=1; shift ;;
    *) usage ;;
  esac
done

case $name in
  qxb) charset=WIN1252; default_owner=KDWQXB ;;
  pzx | fluxo) charset=UTF8; default_owner=KDWPZX ;;
  *) echo "$0: unknown database '$name' (qxb, pzx, fluxo)" >&2; exit 2 ;;
esac
[ -n "$owner" ] || owner=$default_owner
case $owner in
  *[!A-Za-z0-9_]* | "") echo "$0: invalid user name '$owner'" >&2; exit 2 ;;
esac

. "$here/connect.sh"
if [ -z "$server" ]; then
  case $path in
    /*) ;;
    *) echo "$0: PATH must be absolute" >&2; exit 2 ;;
  esac
fi
connect_as "$0" "$name" "$owner" "$default_owner" "$server" "$path"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_isql() {
  "$isql" -q -b -m -i "$1" >"$work/out" 2>&1 || {
    cat "$work/out" >&2
    return 1
  }
}

drop_database() {
  printf 'CONNECT %s;\nDROP DATABASE;\n' "$(sql_quote "$target")" >"$work/drop.sql"
  run_isql "$work/drop.sql"
}

if [ -z "$server" ] && [ -e "$path" ]; then
  [ $force -eq 1 ] || { echo "$0: $path exists (use --force to replace it)" >&2; exit 1; }
  rm -f "$path"
elif [ -n "$server" ] && [ $force -eq 1 ]; then
  drop_database 2>/dev/null || true
fi
[ -n "$server" ] || mkdir -p "$(dirname "$path")"

printf 'SET SQL DIALECT 3;\nCREATE DATABASE %s PAGE_SIZE 8192 DEFAULT CHARACTER SET %s;\n' \
  "$(sql_quote "$target")" "$charset" >"$work/create.sql"
{
  printf 'SET SQL DIALECT 3;\nCONNECT %s;\nSET AUTODDL ON;\n' "$(sql_quote "$target")"
  for file in "$here/$name"/*.sql; do
    printf 'INPUT %s;\n' "$(sql_quote "$file")"
  done
  echo "COMMIT;"
} >"$work/ddl.sql"

# Only a database this run made is removed when its DDL fails; a refused CREATE leaves the
# existing one alone.
if ! run_isql "$work/create.sql"; then
  [ -z "$password_source" ] || echo "$0: (the password of $owner was taken from $password_source)" >&2
  echo "$0: cannot create $name at $target" >&2
  exit 1
fi
if ! run_isql "$work/ddl.sql"; then
  echo "$0: the DDL of $name failed; $target removed" >&2
  if [ -n "$server" ]; then drop_database 2>/dev/null || true; else rm -f "$path"; fi
  exit 1
fi
echo "created $name database at $target (owner $owner, $charset)"
