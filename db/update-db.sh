#!/bin/sh
# Brings an existing database of the module up to date with the definitions beside this script.
#
#   update-db.sh NAME DATABASE [--server HOST[/PORT]] [--user USER]
#   update-db.sh --objects NAME
#
# NAME is qxb, pzx or fluxo. Of the payroll database (qxb) only the portal's own files count, from
# 09- on: the payroll system makes and changes its own tables (01- to 08-). The script reads what
# the database has and adds, in one transaction, what those files define and it lacks: tables,
# the columns of the portal's tables and the columns the portal adds to the payroll system's
# tables, indexes of the portal's tables, sequences, and the module user's rights on the portal's
# tables and sequences (KDWQXB, or KDWPZX for pzx and fluxo). It changes or drops nothing that is
# there and writes no row, so a database that is up to date is left as it is. The first statement
# that fails stops it with the database's error and exit 1, and nothing of that run stays.
# It connects as USER (by default the module user of NAME), with the password of
# QXB_DB_PASSWORD_<NAME> when USER is that user and the variable is set, else of ISC_PASSWORD;
# without --server it opens the file DATABASE through the embedded engine, which asks for none.
# --objects prints what the module names when a request finds it missing, one a line: "table T",
# "sequence S", "index I T" and "column T C" for each column the portal adds to a table it does not
# make, each name as the database keeps it.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
me=$(basename "$0")

usage() {
  echo "usage: $me NAME DATABASE [--server HOST[/PORT]] [--user USER]" >&2
  echo "       $me --objects NAME" >&2
  exit 2
}

# The portal's own files of NAME, in the order they run.
files_of() {
  case $1 in
    qxb) ls "$here/qxb"/*.sql | awk -F/ '$NF >= "09"' ;;
    pzx | fluxo) ls "$here/$1"/*.sql ;;
  esac
}

# One record per object that the statements of the files on standard input define, tab-separated:
#   table T FILE STATEMENT | column T C FILE DEFINITION INTABLE | index I T FILE STATEMENT |
#   sequence S FILE STATEMENT
# A statement this script cannot tell the objects of, or an index of a table that these files do
# not make, stops it: it must never run what it does not understand.
parse() {
  xargs awk '
    function fail(message) { printf "%s: %s: %s\n", me, FILENAME, message > "/dev/stderr"; failed = 1; exit 1 }
    function name(word) {
      if (word ~ /^".*"$/) return substr(word, 2, length(word) - 2)
      return toupper(word)
    }
    # The items of a list separated by commas outside parentheses and quotes.
    function items(list, out,   n, depth, quoted, i, c, start) {
      n = 0; depth = 0; quoted = 0; start = 1
      for (i = 1; i <= length(list); i++) {
        c = substr(list, i, 1)
        if (c == "\047") quoted = !quoted
        else if (!quoted && c == "(") depth++
        else if (!quoted && c == ")") depth--
        else if (!quoted && depth == 0 && c == ",") { out[++n] = trim(substr(list, start, i - start)); start = i + 1 }
      }
      out[++n] = trim(substr(list, start))
      return n
    }
    function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
    function column(table, definition, in_table,   word) {
      word = definition; sub(/ .*/, "", word)
      if (toupper(word) ~ /^(CONSTRAINT|PRIMARY|UNIQUE|FOREIGN|CHECK)$/) return
      printf "column\t%s\t%s\t%s\t%s\t%s\n", table, name(word), file, definition, in_table
    }
    function statement(s,   upper, w, n, i, list, parts, table) {
      gsub(/[ \t\r\n]+/, " ", s); s = trim(s)
      if (s == "") return
      upper = toupper(s)
      n = split(s, w, " ")
      if (upper ~ /^COMMIT( WORK)?$/) return
      if (upper ~ /^CREATE TABLE [^ (]+ ?\(.*\)$/) {
        table = name(w[3]); tables[table] = 1
        printf "table\t%s\t%s\t%s\n", table, file, s
        list = substr(s, index(s, "(") + 1); list = substr(list, 1, length(list) - 1)
        n = items(list, parts)
        for (i = 1; i <= n; i++) column(table, parts[i], 1)
        return
      }
      if (upper ~ /^ALTER TABLE [^ ]+ ADD /) {
        table = name(w[3])
        n = items(substr(s, length(w[1] w[2] w[3]) + 4), parts)
        for (i = 1; i <= n; i++) {
          if (toupper(parts[i]) !~ /^ADD /) fail("an ALTER TABLE that does more than add columns: " s)
          column(table, substr(parts[i], 5), 0)
        }
        return
      }
      if (upper ~ /^CREATE (UNIQUE |ASC |ASCENDING |DESC |DESCENDING )*INDEX [^ ]+ ON /) {
        for (i = 2; toupper(w[i]) != "INDEX"; i++) ;
        table = name(w[i + 3]); sub(/\(.*/, "", table)
        if (!(table in tables)) fail("an index of a table that these files do not make: " s)
        printf "index\t%s\t%s\t%s\t%s\n", name(w[i + 1]), table, file, s
        return
      }
      if (upper ~ /^CREATE (GENERATOR|SEQUENCE) [^ ]+$/) {
        printf "sequence\t%s\t%s\t%s\n", name(w[3]), file, s
        return
      }
      fail("a statement this script does not know what it adds: " s)
    }
    FNR == 1 { file = FILENAME; sub(/.*\//, "", file) }
    {
      line = $0
      while (line != "") {
        if (comment) {
          if ((i = index(line, "*/")) == 0) { line = ""; continue }
          line = substr(line, i + 2); comment = 0; continue
        }
        c = substr(line, 1, 1)
        if (quoted) { text = text c; line = substr(line, 2); if (c == "\047") quoted = 0; continue }
        if (substr(line, 1, 2) == "/*") { comment = 1; line = substr(line, 3); continue }
        if (substr(line, 1, 2) == "--") break
        line = substr(line, 2)
        if (c == "\047") quoted = 1
        if (c == ";") { statement(text); text = "" } else text = text c
      }
      text = text " "
    }
    END { if (!failed) statement(text) }
  ' me="$me"
}

# --objects: what the module may name as missing, from the same reading of the files.
if [ "${1:-}" = "--objects" ]; then
  [ $# -eq 2 ] || usage
  case $2 in qxb | pzx | fluxo) ;; *) usage ;; esac
  files_of "$2" | parse | awk -F '\t' '
    $1 == "table" || $1 == "sequence" { print $1, $2 }
    $1 == "column" && $6 == 0 { print $1, $2, $3 }
    $1 == "index" { print $1, $2, $3 }'
  exit 0
fi

[ $# -ge 2 ] || usage
name=$1
database=$2
shift 2
server=""
user=""
while [ $# -gt 0 ]; do
  case $1 in
    --server) [ $# -ge 2 ] || usage; server=$2; shift 2 ;;
    --user) [ $# -ge 2 ] || usage; user=$2; shift 2 ;;
    *) usage ;;
  esac
done
case $name in
  qxb) grantee=KDWQXB ;;
  pzx | fluxo) grantee=KDWPZX ;;
  *) echo "$me: unknown database '$name' (qxb, pzx, fluxo)" >&2; exit 2 ;;
esac
[ -n "$user" ] || user=$grantee
user=$(printf '%s' "$user" | tr '[:lower:]' '[:upper:]')
case $user in
  *[!A-Z0-9_]* | "") echo "$me: invalid user name '$user'" >&2; exit 2 ;;
esac

. "$here/connect.sh"
if [ -z "$server" ]; then
  [ -e "$database" ] || { echo "$me: $database not found" >&2; exit 1; }
fi
connect_as "$me" "$name" "$user" "$grantee" "$server" "$database"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files_of "$name" | parse >"$work/defined" || exit 1

# What the database has: its tables and their columns, indexes, sequences, and the rights the
# module user holds on whole tables and sequences.
cat >"$work/read.sql" <<EOF
SET HEADING OFF;
CONNECT $(sql_quote "$target");
SELECT 'table', TRIM(RDB\$RELATION_NAME) FROM RDB\$RELATIONS;
SELECT 'column', TRIM(RDB\$RELATION_NAME), TRIM(RDB\$FIELD_NAME) FROM RDB\$RELATION_FIELDS;
SELECT 'index', TRIM(RDB\$INDEX_NAME) FROM RDB\$INDICES;
SELECT 'sequence', TRIM(RDB\$GENERATOR_NAME) FROM RDB\$GENERATORS;
SELECT 'right', TRIM(RDB\$RELATION_NAME), RDB\$PRIVILEGE FROM RDB\$USER_PRIVILEGES
  WHERE RDB\$USER = '$grantee' AND RDB\$USER_TYPE = 8 AND RDB\$FIELD_NAME IS NULL;
EOF
if ! "$isql" -q -b -m -i "$work/read.sql" >"$work/present" 2>"$work/read.err"; then
  cat "$work/read.err" >&2
  [ -z "$password_source" ] || echo "$me: (the password of $user was taken from $password_source)" >&2
  echo "$me: cannot read $name at $target" >&2
  exit 1
fi

# The statements that add what is missing, in the files' order, and a line for each.
awk -F '\t' -v user="$user" -v grantee="$grantee" -v plan="$work/plan.sql" '
  FILENAME == ARGV[1] {
    split($0, f, " ")
    if (f[1] == "column") have["column", f[2], f[3]] = 1
    else if (f[1] == "right") have["right", f[2], f[3]] = 1
    else if (f[1] != "") have[f[1], f[2]] = 1
    next
  }
  function add(what, sql) { print "  " what; print sql ";" > plan }
  $1 == "table" {
    kept[++n] = $2; kind[$2] = "table"
    if (!have["table", $2]) { add("table " $2 " (" $3 ")", $4); made[$2] = 1 }
  }
  $1 == "column" && !made[$2] && !have["column", $2, $3] {
    add("column " $2 "." $3 " (" $4 ")", "ALTER TABLE " $2 " ADD " $5)
  }
  $1 == "index" && !have["index", $2] { add("index " $2 " of " $3 " (" $4 ")", $5) }
  $1 == "sequence" {
    kept[++n] = $2; kind[$2] = "sequence"
    if (!have["sequence", $2]) { add("sequence " $2 " (" $3 ")", $4); made[$2] = 1 }
  }
  END {
    for (i = 1; i <= n; i++) {
      object = kept[i]
      # The maker of an object owns it, and the owner holds every right on it.
      if (made[object] && user == grantee) continue
      if (kind[object] == "sequence") {
        if (!have["right", object, "G"]) add("right USAGE on sequence " object " for " grantee, "GRANT USAGE ON SEQUENCE " object " TO USER " grantee)
        continue
      }
      missing = ""
      if (!have["right", object, "S"]) missing = missing ", SELECT"
      if (!have["right", object, "I"]) missing = missing ", INSERT"
      if (!have["right", object, "U"]) missing = missing ", UPDATE"
      if (!have["right", object, "D"]) missing = missing ", DELETE"
      if (missing != "") add("right " substr(missing, 3) " on " object " for " grantee, "GRANT " substr(missing, 3) " ON " object " TO USER " grantee)
    }
  }
' "$work/present" "$work/defined" >"$work/added"

if [ ! -s "$work/added" ]; then
  echo "$name at $target is up to date: nothing added"
  exit 0
fi
{
  printf 'SET AUTODDL OFF;\nCONNECT %s;\n' "$(sql_quote "$target")"
  cat "$work/plan.sql"
  echo "COMMIT;"
} >"$work/update.sql"
echo "adding to $name at $target, as $user:"
cat "$work/added"
if ! "$isql" -q -b -m -i "$work/update.sql" >"$work/update.out" 2>&1; then
  cat "$work/update.out" >&2
  echo "$me: stopped at that error; nothing was added to $name at $target" >&2
  exit 1
fi
echo "$name at $target is up to date: $(wc -l <"$work/added" | tr -d ' ') added"
