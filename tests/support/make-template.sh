#!/bin/sh
# Makes one template database of the tests.
#
#   make-template.sh NAME FILE
#
# NAME is a schema of db/ (qxb, pzx, fluxo), made by db/create-db.sh, or empty-CHARSET, an empty
# database with that default character set owned by SYSDBA. Forced writes are off in the template,
# and so in every copy: a test database need not survive a crash, and a commit then costs a tenth.
# The file is written under FILE.part and renamed, so an interrupted build leaves no template.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 NAME FILE" >&2; exit 2; }
name=$1
file=$2
part=$file.part

isql=$(command -v isql-fb || command -v isql || true)
gfix=$(command -v gfix || true)
[ -n "$isql" ] && [ -n "$gfix" ] || { echo "$0: isql-fb and gfix are needed (firebird3.0-utils)" >&2; exit 1; }

# The embedded engine trusts the user name it is given and asks for no password.
unset ISC_PASSWORD
rm -f "$part"
case $name in
  empty-*)
    charset=${name#empty-}
    case $charset in
      *[!A-Za-z0-9_]* | "") echo "$0: invalid character set '$charset'" >&2; exit 2 ;;
    esac
    quoted=$(printf '%s' "$part" | sed "s/'/''/g")
    printf "CREATE DATABASE '%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET %s;\n" "$quoted" "$charset" |
      ISC_USER=SYSDBA "$isql" -q -b
    ;;
  *) "$here/../../db/create-db.sh" "$name" "$part" --force >/dev/null ;;
esac
ISC_USER=SYSDBA "$gfix" -write async "$part" || { rm -f "$part"; exit 1; }
mv -f "$part" "$file"
