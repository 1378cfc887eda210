#!/usr/bin/env bash
# db/update-db.sh on payroll databases of the embedded engine that the payroll system made (the
# db/qxb files before 09-, owned by SYSDBA), each as the database's owner:
# - one that lacks a domain the portal's tables use: the run stops at the first statement that
#   needs it, with the database's error and exit 1, and the database is as it was;
# - the same once the domain is there: every object of the portal's own is added, with KDWQXB's
#   rights, and a second run adds nothing and leaves the database as it was;
# - definitions holding a statement that is not an addition: refused before anything runs.
# usage: update_db.sh REPO
set -euo pipefail
repo=$1
command -v isql-fb >/dev/null || { echo "no isql-fb (firebird3.0-utils): skipped"; exit 77; }
work=$(mktemp -d /tmp/qxb-update-db.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "update_db.sh: $*" >&2
  exit 1
}

# A copy of db/ whose payroll files are those of the payroll system only, to make the database.
mkdir "$work/payroll"
cp -r "$repo/db/create-db.sh" "$repo/db/connect.sh" "$repo/db/qxb" "$work/payroll/"
rm "$work/payroll"/qxb/09-*.sql "$work/payroll"/qxb/1[0-9]-*.sql

isql() { ISC_USER=SYSDBA isql-fb -q -b -m "$@"; }
# What a run may change: the columns, indexes, sequences and rights of the database.
state() {
  isql -pag 0 "$1" <<'EOF'
SET HEADING OFF;
SELECT RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$FIELD_SOURCE FROM RDB$RELATION_FIELDS ORDER BY 1, 2;
SELECT RDB$INDEX_NAME, RDB$RELATION_NAME FROM RDB$INDICES ORDER BY 1;
SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS ORDER BY 1;
SELECT RDB$USER, RDB$PRIVILEGE, RDB$RELATION_NAME FROM RDB$USER_PRIVILEGES ORDER BY 1, 2, 3;
EOF
}
update() { "$repo/db/update-db.sh" qxb "$1" --user SYSDBA; }

db=$work/folha.fdb
"$work/payroll/create-db.sh" qxb "$db" --user SYSDBA >/dev/null
echo "DROP DOMAIN MEMO; COMMIT;" | isql "$db" >/dev/null
state "$db" >"$work/before"
status=0
update "$db" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "a failing run exited $status, not 1"
grep -q "CREATE TABLE QXBLOG failed" "$work/err" && grep -q "MEMO does not exist" "$work/err" ||
  fail "the database's error is not shown: $(cat "$work/err")"
grep -q "stopped at that error; nothing was added" "$work/err" || fail "no stop line: $(cat "$work/err")"
state "$db" >"$work/after"
cmp -s "$work/before" "$work/after" ||
  fail "a failed run left changes: $(diff "$work/before" "$work/after" | head -20)"

echo "CREATE DOMAIN MEMO AS BLOB SUB_TYPE TEXT SEGMENT SIZE 80; COMMIT;" | isql "$db" >/dev/null
update "$db" >"$work/out" 2>&1 || fail "update-db.sh failed: $(cat "$work/out")"
expected=$("$repo/db/update-db.sh" --objects qxb | wc -l)
added=$(grep -c '^  \(table\|index\|column\|sequence\) ' "$work/out")
[ "$added" = "$expected" ] || fail "$added objects added, not the $expected of the portal: $(cat "$work/out")"
grep -q "right SELECT, INSERT, UPDATE, DELETE on QXBWEBSOLICITACAOTRAVA for KDWQXB" "$work/out" ||
  fail "no rights for KDWQXB: $(cat "$work/out")"
echo "SELECT COUNT(*) FROM QXBWEBSOLICITACAOTRAVA; INSERT INTO QXBLOG (ACTIONID) VALUES (6);" |
  ISC_USER=KDWQXB isql-fb -q -b "$db" >/dev/null || fail "the portal's objects cannot be read"
state "$db" >"$work/before"
update "$db" >"$work/out" 2>&1 || fail "a second run failed: $(cat "$work/out")"
grep -q "is up to date: nothing added" "$work/out" || fail "a second run added: $(cat "$work/out")"
state "$db" >"$work/after"
cmp -s "$work/before" "$work/after" || fail "a second run changed the database"

# Definitions that hold more than additions are refused before the database is read.
mkdir "$work/db"
cp -r "$repo/db/update-db.sh" "$repo/db/connect.sh" "$repo/db/qxb" "$work/db/"
printf 'DROP TABLE QXBWEBPARAMS;\n' >"$work/db/qxb/99-drop.sql"
status=0
"$work/db/update-db.sh" qxb "$db" --user SYSDBA >"$work/out" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q "does not know what it adds: DROP TABLE QXBWEBPARAMS" "$work/out" ||
  fail "a DROP in the definitions was not refused ($status): $(cat "$work/out")"
state "$db" >"$work/after"
cmp -s "$work/before" "$work/after" || fail "refused definitions changed the database"
echo "update-db.sh: stopped at the first error, added the portal's $expected objects, then nothing"
