#!/usr/bin/env bash
# db/update-db.sh on payroll databases of the embedded engine that the payroll system made (the
# db/qxb files before 09-, owned by SYSDBA), each as the database's owner:
# - one that lacks a domain the portal's tables use: the run stops at the first statement that
#   needs it, with the database's error and exit 1, and the database is as it was;
# - the same once the domain is there: every object of the portal's own is added, with KDWQXB's
#   rights, and a second run adds nothing and leaves the database as it was;
# - definitions holding a statement that is not an addition: refused before anything runs;
# - databases whose objects exist but differ from the definitions (the table below): the run names
#   each difference, changes nothing (not even what it would add) and exits 1; one whose columns
#   differ only in the domain they are declared with is up to date;
# - db/ at a path with a blank and a quote: --objects lists the same objects and a run on a
#   database at such a path works; definitions with a statement --objects cannot read (a view)
#   fail it, with nothing listed.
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

# What exists differs from the definitions. Each case runs STATEMENTS on a copy of the up-to-date
# database, then update-db.sh, which must exit 1 naming exactly the DIFFERENCES (one a line, in the
# order it finds them) and leave the database as the statements left it. The kinds of difference:
# type, length, nullability both ways, identity, a missing primary key, a primary key on other
# columns, a missing foreign key, a foreign key with another rule or other columns referred to, a
# missing check, an index on other columns and unique, a column the files do not define that
# every insert must name (NOT NULL without a default) on a table they make; one case also lacks an
# index that an up-to-date run would add. A case with no DIFFERENCES is up to date (exit 0): such a
# column on a payroll table, or one that takes null or gets a value of its own, is none.
# usage: differs NAME DATABASE STATEMENTS [DIFFERENCE...]
differs() {
  local what=$1 name=$2 source=$3 statements=$4
  shift 4
  local copy=$work/case.fdb status=0
  cp "$source" "$copy"
  printf '%s\nCOMMIT;\n' "$statements" | isql "$copy" >/dev/null || fail "$what: the case's statements failed"
  state "$copy" >"$work/case.before"
  "$repo/db/update-db.sh" "$name" "$copy" --user SYSDBA >"$work/case.out" 2>"$work/case.err" || status=$?
  state "$copy" >"$work/case.after"
  cmp -s "$work/case.before" "$work/case.after" ||
    fail "$what: the run changed the database: $(diff "$work/case.before" "$work/case.after" | head -20)"
  if [ $# -eq 0 ]; then
    [ "$status" = 0 ] && grep -q "is up to date: nothing added" "$work/case.out" ||
      fail "$what: not up to date ($status): $(cat "$work/case.out" "$work/case.err")"
    return
  fi
  [ "$status" = 1 ] || fail "$what: exited $status, not 1: $(cat "$work/case.out" "$work/case.err")"
  [ ! -s "$work/case.out" ] || fail "$what: the run announced additions: $(cat "$work/case.out")"
  grep -q "nothing was changed" "$work/case.err" || fail "$what: no line saying nothing changed: $(cat "$work/case.err")"
  printf '  %s\n' "$@" >"$work/case.expected"
  grep '^  ' "$work/case.err" >"$work/case.named" || true
  diff "$work/case.expected" "$work/case.named" >"$work/case.diff" ||
    fail "$what: the differences named are not those made (- expected, + named): $(cat "$work/case.diff")"
}
lock=15-solicitacoes-travas.sql
differs "the lock table with VARCHAR(8) columns and no key, and an index missing" qxb "$db" "
  DROP TABLE QXBWEBSOLICITACAOTRAVA;
  CREATE TABLE QXBWEBSOLICITACAOTRAVA (TABELA VARCHAR(8) NOT NULL, EMPRESA VARCHAR(8) NOT NULL,
    REGISTRO VARCHAR(8) NOT NULL);
  GRANT ALL ON QXBWEBSOLICITACAOTRAVA TO USER KDWQXB;
  DROP INDEX IX_QXBWEBSOLADIANTAMENTO_TRAB;" \
  "column QXBWEBSOLICITACAOTRAVA.TABELA is VARCHAR(8), not VARCHAR(31) ($lock)" \
  "column QXBWEBSOLICITACAOTRAVA.EMPRESA is VARCHAR(8), not VARCHAR(32) ($lock)" \
  "column QXBWEBSOLICITACAOTRAVA.REGISTRO is VARCHAR(8), not VARCHAR(32) ($lock)" \
  "table QXBWEBSOLICITACAOTRAVA has no primary key (TABELA, EMPRESA, REGISTRO) ($lock)"
differs "the lock table nullable, its key on two columns" qxb "$db" "
  DROP TABLE QXBWEBSOLICITACAOTRAVA;
  CREATE TABLE QXBWEBSOLICITACAOTRAVA (TABELA VARCHAR(31) NOT NULL, EMPRESA VARCHAR(32) NOT NULL,
    REGISTRO VARCHAR(32), CONSTRAINT PK_TRAVA PRIMARY KEY (TABELA, EMPRESA));
  GRANT ALL ON QXBWEBSOLICITACAOTRAVA TO USER KDWQXB;" \
  "column QXBWEBSOLICITACAOTRAVA.REGISTRO allows null, not NOT NULL ($lock)" \
  "table QXBWEBSOLICITACAOTRAVA has the primary key (TABELA, EMPRESA), not (TABELA, EMPRESA, REGISTRO) ($lock)"
differs "a column added to a payroll table with another type" qxb "$db" "
  ALTER TABLE EMPRESA DROP PERCADTO13SAL;
  ALTER TABLE EMPRESA ADD PERCADTO13SAL INTEGER;" \
  "column EMPRESA.PERCADTO13SAL is INTEGER, not NUMERIC(9,4) (14-solicitacoes-adiantamentos.sql)"
differs "a longer text column" qxb "$db" "ALTER TABLE JUSTIFICAR_AUSENCIA ALTER OBS TYPE VARCHAR(300);" \
  "column JUSTIFICAR_AUSENCIA.OBS is VARCHAR(300), not VARCHAR(256) (13-solicitacoes-email.sql)"
differs "nullability both ways, and no primary key" qxb "$db" "
  ALTER TABLE QXBWEBPARAMS ALTER KEYNAME DROP NOT NULL;
  ALTER TABLE QXBWEBPARAMS ALTER KEYVALUE SET NOT NULL;
  ALTER TABLE QXBWEBPARAMS DROP CONSTRAINT PK_QXBWEBPARAMS;" \
  "column QXBWEBPARAMS.KEYNAME allows null, not NOT NULL (09-web.sql)" \
  "column QXBWEBPARAMS.KEYVALUE is NOT NULL, not nullable (09-web.sql)" \
  "table QXBWEBPARAMS has no primary key (ID) (09-web.sql)"
differs "the log without its identity column" qxb "$db" "
  DROP TABLE QXBLOG;
  CREATE TABLE QXBLOG (ID INTER NOT NULL, ACTIONID SINT NOT NULL, LOGTEXT MEMO, USERID INTER,
    DATAHORA DATAHORA DEFAULT CURRENT_TIMESTAMP, CONSTRAINT PK_QXBLOG PRIMARY KEY (ID));
  GRANT ALL ON QXBLOG TO USER KDWQXB;" \
  "column QXBLOG.ID is not an identity column (GENERATED BY DEFAULT AS IDENTITY) (10-solicitacoes.sql)"
alt=12-alteracao-cadastral.sql
differs "foreign keys missing, with another rule, to other columns" qxb "$db" "
  ALTER TABLE SOLICITACAO_ALT_CAD_FOTO DROP CONSTRAINT FK_SOLICITACAO_ALT_CAD_FOTO;
  ALTER TABLE SOLICITACAO_ALT_CAD_DOC DROP CONSTRAINT FK_SOLICITACAO_ALT_CAD_DOC;
  ALTER TABLE SOLICITACAO_ALT_CAD_DOC ADD CONSTRAINT FK_DOC FOREIGN KEY (SOLICITACAO_ID)
    REFERENCES SOLICITACAO_ALT_CAD (ID) ON UPDATE CASCADE;
  ALTER TABLE SOLICITACAO_ALT_CAD_REG DROP CONSTRAINT FK_SOLICITACAO_ALT_CAD_REG;
  ALTER TABLE ALT_CAD_CONFIG ADD CONSTRAINT UQ_CONFIG UNIQUE (ID, FORM);
  ALTER TABLE SOLICITACAO_ALT_CAD_REG ADD CONSTRAINT FK_REG FOREIGN KEY (SOLICITACAO_ID)
    REFERENCES ALT_CAD_CONFIG (ID) ON DELETE CASCADE;" \
  "the foreign key (SOLICITACAO_ID) of SOLICITACAO_ALT_CAD_REG refers to ALT_CAD_CONFIG (ID), not SOLICITACAO_ALT_CAD (ID) ($alt)" \
  "the foreign key (SOLICITACAO_ID) of SOLICITACAO_ALT_CAD_DOC is ON DELETE RESTRICT, not CASCADE ($alt)" \
  "the foreign key (SOLICITACAO_ID) of SOLICITACAO_ALT_CAD_DOC is ON UPDATE CASCADE, not RESTRICT ($alt)" \
  "table SOLICITACAO_ALT_CAD_FOTO has no foreign key (SOLICITACAO_ID) to SOLICITACAO_ALT_CAD (ID) ($alt)"
differs "an index on fewer columns, unique" qxb "$db" "
  DROP INDEX IX_ALT_CAD_CONFIG_FORM;
  CREATE UNIQUE INDEX IX_ALT_CAD_CONFIG_FORM ON ALT_CAD_CONFIG (FORM);" \
  "index IX_ALT_CAD_CONFIG_FORM is of ALT_CAD_CONFIG (FORM), not of ALT_CAD_CONFIG (FORM, CAMPO) ($alt)" \
  "index IX_ALT_CAD_CONFIG_FORM is unique, not plain ($alt)"
differs "columns of the same types through other domains, or none" qxb "$db" "
  ALTER TABLE EMPRESA DROP QXBWEB_EMAIL;
  ALTER TABLE EMPRESA ADD QXBWEB_EMAIL VARCHAR(100);
  CREATE DOMAIN OTHER_INTEGER AS INTEGER;
  ALTER TABLE ALT_CAD_CONFIG ALTER FORM TYPE OTHER_INTEGER;"
differs "a column the definitions do not declare that every insert must name" qxb "$db" "
  ALTER TABLE QXBWEBSOLICITACAOTRAVA ADD XTRA2 INTEGER NOT NULL;
  ALTER TABLE QXBWEBPARAMS ADD XTRA3 VARCHAR(10) NOT NULL;" \
  "column QXBWEBPARAMS.XTRA3 is NOT NULL without a default and the definitions do not declare it: the portal's inserts into QXBWEBPARAMS fail (09-web.sql)" \
  "column QXBWEBSOLICITACAOTRAVA.XTRA2 is NOT NULL without a default and the definitions do not declare it: the portal's inserts into QXBWEBSOLICITACAOTRAVA fail ($lock)"
differs "columns the definitions do not declare that an insert need not name" qxb "$db" "
  ALTER TABLE QXBWEBSOLICITACAOTRAVA ADD XTRA_NULLABLE INTEGER;
  ALTER TABLE QXBWEBSOLICITACAOTRAVA ADD XTRA_DEFAULT INTEGER DEFAULT 0 NOT NULL;
  CREATE DOMAIN XTRA_ZERO AS INTEGER DEFAULT 0 NOT NULL;
  ALTER TABLE QXBWEBSOLICITACAOTRAVA ADD XTRA_DOMAIN XTRA_ZERO;
  ALTER TABLE QXBWEBSOLICITACAOTRAVA ADD XTRA_IDENTITY INTEGER GENERATED BY DEFAULT AS IDENTITY;
  ALTER TABLE QXBWEBSOLICITACAOTRAVA ADD XTRA_COMPUTED COMPUTED BY (TABELA || EMPRESA);
  ALTER TABLE EMPRESA ADD XTRA_PAYROLL INTEGER NOT NULL;"
"$repo/db/create-db.sh" pzx "$work/pzx.fdb" --user SYSDBA >/dev/null
"$repo/db/update-db.sh" pzx "$work/pzx.fdb" --user SYSDBA >/dev/null || fail "pzx could not be brought up to date"
differs "the check of the processes missing" pzx "$work/pzx.fdb" "
  ALTER TABLE GR_PROCESSOS_SERVIDOR DROP CONSTRAINT CK_GR_PROCESSOS_SERVIDOR_STATUS;" \
  "table GR_PROCESSOS_SERVIDOR has no check constraint CK_GR_PROCESSOS_SERVIDOR_STATUS (01-processos.sql)"
differs "pzx up to date" pzx "$work/pzx.fdb" ""

# db/ at a path with a blank and a quote, and a database at such a path.
odd="$work/it's a \"db\" folder/db"
mkdir -p "$odd"
cp -r "$repo/db/update-db.sh" "$repo/db/connect.sh" "$repo/db/qxb" "$repo/db/pzx" "$repo/db/fluxo" "$odd/"
for name in qxb pzx fluxo; do
  "$repo/db/update-db.sh" --objects "$name" >"$work/objects.repo" || fail "--objects $name failed"
  "$odd/update-db.sh" --objects "$name" >"$work/objects.odd" 2>"$work/objects.err" ||
    fail "--objects $name failed at a path with a blank and a quote: $(cat "$work/objects.err")"
  [ -s "$work/objects.odd" ] && cmp -s "$work/objects.repo" "$work/objects.odd" ||
    fail "--objects $name lists other objects at a path with a blank and a quote: $(diff "$work/objects.repo" "$work/objects.odd")"
done
cp "$db" "$odd/folha de 'teste'.fdb"
"$odd/update-db.sh" qxb "$odd/folha de 'teste'.fdb" --user SYSDBA >"$work/out" 2>&1 ||
  fail "a run at a path with a blank and a quote failed: $(cat "$work/out")"
grep -q "is up to date: nothing added" "$work/out" || fail "a run at such a path added: $(cat "$work/out")"

# Definitions --objects cannot read: it fails, names the statement and lists nothing.
mkdir "$work/view"
cp -r "$repo/db/update-db.sh" "$repo/db/connect.sh" "$repo/db/qxb" "$work/view/"
printf 'CREATE VIEW QXBWEBVISTA AS SELECT ID FROM QXBWEBPARAMS;\n' >>"$work/view/qxb/10-solicitacoes.sql"
status=0
"$work/view/update-db.sh" --objects qxb >"$work/objects.odd" 2>"$work/objects.err" || status=$?
[ "$status" = 1 ] || fail "--objects exited $status on definitions it cannot read: $(cat "$work/objects.odd")"
grep -q "does not know what it adds: CREATE VIEW QXBWEBVISTA" "$work/objects.err" ||
  fail "--objects did not name the statement: $(cat "$work/objects.err")"
[ ! -s "$work/objects.odd" ] || fail "--objects listed objects of definitions it cannot read: $(cat "$work/objects.odd")"
echo "update-db.sh: stopped at the first error, added the portal's $expected objects, then nothing;" \
  "named every difference and changed nothing; worked at any path"
