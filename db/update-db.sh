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
# What is there must be what the files define: of each column they define that exists, its type
# and length (a domain counts as the type the database gives it), whether it takes null and
# whether it is an identity column; of each table they make that exists, its primary key, the
# unique keys, foreign keys (columns, table and columns referred to, ON DELETE and ON UPDATE rules)
# and named check constraints the files declare; of each index they make that exists, its table,
# columns, uniqueness and order. Defaults and the text of checks are not compared. A column of a
# table they make that they do not define is a difference when it takes no null and gets no value
# of its own (no default, not an identity or computed column): every insert of the portal, which
# names only the columns it knows, fails on it. On any difference it adds nothing, names each
# difference on standard error and exits 1.
# It connects as USER (by default the module user of NAME), with the password of
# QXB_DB_PASSWORD_<NAME> when USER is that user and the variable is set, else of ISC_PASSWORD;
# without --server it opens the file DATABASE through the embedded engine, which asks for none.
# --objects prints what the module names when a request finds it missing, one a line: "table T",
# "sequence S", "index I T" and "column T C" for each column the portal adds to a table it does not
# make, each name as the database keeps it; a statement it cannot read fails it (exit 1), with
# nothing printed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
me=$(basename "$0")

usage() {
  echo "usage: $me NAME DATABASE [--server HOST[/PORT]] [--user USER]" >&2
  echo "       $me --objects NAME" >&2
  exit 2
}

# One record per object that the portal's own files of NAME define, read in the order they run,
# tab-separated:
#   table T FILE STATEMENT | column T C FILE DEFINITION INTABLE TYPE NOTNULL IDENTITY |
#   key T KIND NAME COLUMNS TABLE COLUMNS ONDELETE ONUPDATE FILE |
#   index I T FILE STATEMENT COLUMNS UNIQUE DESCENDING | sequence S FILE STATEMENT
# TYPE is the column's type as the database shows it ("VARCHAR(31)", "NUMERIC(15,2)") or
# "DOMAIN:D"; KIND is PRIMARY KEY, UNIQUE, FOREIGN KEY or CHECK; COLUMNS are names joined by
# commas (the referred ones empty when the key names none: the other table's primary key).
# A statement this script cannot tell the objects of, a column or key it cannot read, or an index
# of a table that these files do not make, stops it (exit 1): it must never run what it does not
# understand. The files are passed as arguments, so any path of this folder works.
parse() {
  _of=$1
  set --
  case $_of in
    qxb)
      for file in "$here"/qxb/*.sql; do
        case ${file##*/} in 0[0-8]*) ;; *) set -- "$@" "$file" ;; esac
      done
      ;;
    *) for file in "$here/$_of"/*.sql; do set -- "$@" "$file"; done ;;
  esac
  for file in "$@"; do
    [ -f "$file" ] || { echo "$me: no definitions in $here (${file##*/})" >&2; return 1; }
  done
  awk -v me="$me" '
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
    # "(A, b)" and what follows: the names inside, joined by commas; `rest` gets what follows.
    function names(text,   inside, n, i, parts, out) {
      text = trim(text)
      if (substr(text, 1, 1) != "(" || (i = index(text, ")")) == 0) return ""
      inside = substr(text, 2, i - 2); rest = trim(substr(text, i + 1))
      n = items(inside, parts); out = ""
      for (i = 1; i <= n; i++) out = out (i > 1 ? "," : "") name(parts[i])
      return out
    }
    # The type of a column as the database shows it, from its definition without the name.
    function type_of(t,   u, at, ends, i, n, p) {
      u = " " toupper(t) " "
      n = split(" NOT NULL | DEFAULT | GENERATED | COLLATE | CHARACTER SET | COMPUTED | PRIMARY KEY| UNIQUE| REFERENCES | CHECK| CONSTRAINT ", ends, "|")
      at = length(u)
      for (i = 1; i <= n; i++) if ((p = index(u, ends[i])) > 0 && p < at) at = p
      u = trim(substr(u, 1, at))
      gsub(/ *\( */, "(", u); gsub(/ *\) */, ")", u); gsub(/ *, */, ",", u); sub(/ SEGMENT SIZE [0-9]+$/, "", u)
      if (u ~ /^(INT|INTEGER)$/) return "INTEGER"
      if (u ~ /^(SMALLINT|BIGINT|FLOAT|DATE|TIME|TIMESTAMP|BOOLEAN|DOUBLE PRECISION)$/) return u
      if (u ~ /^(CHAR|CHARACTER)$/) return "CHAR(1)"
      if (u ~ /^(CHAR|CHARACTER)\([0-9]+\)$/) { sub(/^[A-Z]+/, "CHAR", u); return u }
      if (u ~ /^(VARCHAR|CHAR VARYING|CHARACTER VARYING)\([0-9]+\)$/) { sub(/^[A-Z ]+/, "VARCHAR", u); return u }
      if (u ~ /^(NUMERIC|DECIMAL)\([0-9]+\)$/) { sub(/\)$/, ",0)", u); return u }
      if (u ~ /^(NUMERIC|DECIMAL)\([0-9]+,[0-9]+\)$/) return u
      if (u ~ /^BLOB SUB_TYPE (TEXT|1)$/) return "BLOB SUB_TYPE TEXT"
      if (u ~ /^BLOB( SUB_TYPE (BINARY|0))?$/) return "BLOB SUB_TYPE BINARY"
      if (u ~ /^[A-Z][A-Z0-9_$]*$/) return "DOMAIN:" u
      fail("a column type this script does not know: " t)
    }
    function column(table, definition, in_table,   word, rest_of, u) {
      word = definition; sub(/ .*/, "", word)
      if (toupper(word) ~ /^(CONSTRAINT|PRIMARY|UNIQUE|FOREIGN|CHECK)$/) { constraint(table, definition); return }
      rest_of = substr(definition, length(word) + 2); u = " " toupper(rest_of) " "
      if (u ~ / (PRIMARY KEY|UNIQUE|REFERENCES|CHECK|CONSTRAINT|COMPUTED)[ (]/)
        fail("a column whose keys or value this script does not read (declare keys after the columns): " definition)
      printf "column\t%s\t%s\t%s\t%s\t%s\t%s\t%d\t%d\n", table, name(word), file, definition, in_table,
        type_of(rest_of), (index(u, " NOT NULL ") > 0), (u ~ / GENERATED (BY DEFAULT|ALWAYS) AS IDENTITY /)
    }
    # A key or check of the table, after its columns.
    function constraint(table, definition,   d, u, w, cname, kind, columns, other, refers, on_delete, on_update) {
      d = definition; cname = ""
      if (toupper(d) ~ /^CONSTRAINT /) { split(d, w, " "); cname = name(w[2]); d = trim(substr(d, length(w[1] w[2]) + 3)) }
      u = toupper(d)
      if (u ~ /^CHECK *\(/) {
        printf "key\t%s\tCHECK\t%s\t\t\t\t\t\t%s\n", table, cname, file
        return
      }
      if (u ~ /^PRIMARY KEY *\(/) { kind = "PRIMARY KEY"; d = substr(d, 12) }
      else if (u ~ /^UNIQUE *\(/) { kind = "UNIQUE"; d = substr(d, 7) }
      else if (u ~ /^FOREIGN KEY *\(/) { kind = "FOREIGN KEY"; d = substr(d, 12) }
      else fail("a constraint this script does not know: " definition)
      columns = names(d); d = rest; other = ""; refers = ""; on_delete = ""; on_update = ""
      if (columns == "") fail("a key whose columns this script cannot read: " definition)
      if (kind == "FOREIGN KEY") {
        if (toupper(d) !~ /^REFERENCES [^ (]+/) fail("a foreign key this script cannot read: " definition)
        d = trim(substr(d, 12)); w[1] = d; sub(/[ (].*/, "", w[1]); other = name(w[1]); d = trim(substr(d, length(w[1]) + 1))
        if (substr(d, 1, 1) == "(") { refers = names(d); d = rest }
        on_delete = "RESTRICT"; on_update = "RESTRICT"
        while (d != "") {
          u = toupper(d)
          if (match(u, /^ON (DELETE|UPDATE) (CASCADE|SET NULL|SET DEFAULT|NO ACTION|RESTRICT)/) == 0)
            fail("a foreign key this script cannot read: " definition)
          if (substr(u, 4, 6) == "DELETE") on_delete = substr(u, 11, RLENGTH - 10)
          else on_update = substr(u, 11, RLENGTH - 10)
          d = trim(substr(d, RLENGTH + 1))
        }
      } else if (trim(d) != "") fail("a key this script cannot read: " definition)
      printf "key\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", table, kind, cname, columns, other, refers, on_delete, on_update, file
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
      if (upper ~ /^CREATE (UNIQUE |ASC |ASCENDING |DESC |DESCENDING )*INDEX [^ ]+ ON [^ (]+ ?\(.*\)$/) {
        for (i = 2; toupper(w[i]) != "INDEX"; i++) ;
        table = w[i + 3]; sub(/\(.*/, "", table); table = name(table)
        if (!(table in tables)) fail("an index of a table that these files do not make: " s)
        list = names(substr(s, index(s, "(")))
        if (list == "" || rest != "") fail("an index whose columns this script cannot read: " s)
        printf "index\t%s\t%s\t%s\t%s\t%s\t%d\t%d\n", name(w[i + 1]), table, file, s, list,
          (upper ~ /^CREATE [A-Z ]*UNIQUE /), (upper ~ /^CREATE [A-Z ]*DESC(ENDING)? /)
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
    END { if (!failed) statement(text); exit failed }
  ' "$@"
}

# --objects: what the module may name as missing, from the same reading of the files.
if [ "${1:-}" = "--objects" ]; then
  [ $# -eq 2 ] || usage
  case $2 in qxb | pzx | fluxo) ;; *) usage ;; esac
  defined=$(parse "$2") || exit 1
  printf '%s\n' "$defined" | awk -F '\t' '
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

parse "$name" >"$work/defined" || exit 1

# What the database has, one record a line, tab-separated: its tables (and whether each is a view),
# their columns with their types, nullability and identity, the domains, the indexes and their
# columns in order, the keys and checks, the rules of the foreign keys, the sequences, and the
# rights the module user holds on whole tables and sequences.
# The database is isql's argument, not a CONNECT statement: isql reads a quote inside the
# statement's name as its end, and an argument passes any path as it is.
t="ASCII_CHAR(9)"
cat >"$work/read.sql" <<EOF
SET HEADING OFF;
SELECT 'table' || $t || TRIM(RDB\$RELATION_NAME) || $t || IIF(RDB\$VIEW_BLR IS NULL, 0, 1)
  FROM RDB\$RELATIONS;
SELECT 'column' || $t || TRIM(R.RDB\$RELATION_NAME) || $t || TRIM(R.RDB\$FIELD_NAME) || $t ||
    F.RDB\$FIELD_TYPE || $t || COALESCE(F.RDB\$FIELD_SUB_TYPE, 0) || $t ||
    COALESCE(F.RDB\$FIELD_SCALE, 0) || $t || COALESCE(F.RDB\$FIELD_PRECISION, 0) || $t ||
    COALESCE(F.RDB\$CHARACTER_LENGTH, 0) || $t ||
    IIF(COALESCE(R.RDB\$NULL_FLAG, 0) = 1 OR COALESCE(F.RDB\$NULL_FLAG, 0) = 1, 1, 0) || $t ||
    IIF(R.RDB\$IDENTITY_TYPE IS NULL, 0, 1) || $t ||
    IIF(R.RDB\$DEFAULT_SOURCE IS NULL AND F.RDB\$DEFAULT_SOURCE IS NULL, 0, 1) || $t ||
    IIF(F.RDB\$COMPUTED_BLR IS NULL, 0, 1)
  FROM RDB\$RELATION_FIELDS R JOIN RDB\$FIELDS F ON F.RDB\$FIELD_NAME = R.RDB\$FIELD_SOURCE
  ORDER BY R.RDB\$RELATION_NAME, R.RDB\$FIELD_POSITION;
SELECT 'domain' || $t || TRIM(RDB\$FIELD_NAME) || $t || RDB\$FIELD_TYPE || $t ||
    COALESCE(RDB\$FIELD_SUB_TYPE, 0) || $t || COALESCE(RDB\$FIELD_SCALE, 0) || $t ||
    COALESCE(RDB\$FIELD_PRECISION, 0) || $t || COALESCE(RDB\$CHARACTER_LENGTH, 0) || $t ||
    COALESCE(RDB\$NULL_FLAG, 0)
  FROM RDB\$FIELDS WHERE RDB\$FIELD_NAME NOT STARTING WITH 'RDB\$' AND COALESCE(RDB\$SYSTEM_FLAG, 0) = 0;
SELECT 'index' || $t || TRIM(RDB\$INDEX_NAME) || $t || TRIM(RDB\$RELATION_NAME) || $t ||
    COALESCE(RDB\$UNIQUE_FLAG, 0) || $t || COALESCE(RDB\$INDEX_TYPE, 0)
  FROM RDB\$INDICES;
SELECT 'segment' || $t || TRIM(RDB\$INDEX_NAME) || $t || RDB\$FIELD_POSITION || $t ||
    TRIM(RDB\$FIELD_NAME)
  FROM RDB\$INDEX_SEGMENTS;
SELECT 'key' || $t || TRIM(RDB\$CONSTRAINT_NAME) || $t || TRIM(RDB\$RELATION_NAME) || $t ||
    TRIM(RDB\$CONSTRAINT_TYPE) || $t || COALESCE(TRIM(RDB\$INDEX_NAME), '')
  FROM RDB\$RELATION_CONSTRAINTS WHERE RDB\$CONSTRAINT_TYPE <> 'NOT NULL';
SELECT 'rule' || $t || TRIM(RDB\$CONSTRAINT_NAME) || $t || TRIM(RDB\$CONST_NAME_UQ) || $t ||
    TRIM(RDB\$DELETE_RULE) || $t || TRIM(RDB\$UPDATE_RULE)
  FROM RDB\$REF_CONSTRAINTS;
SELECT 'sequence' || $t || TRIM(RDB\$GENERATOR_NAME) FROM RDB\$GENERATORS;
SELECT 'right' || $t || TRIM(RDB\$RELATION_NAME) || $t || RDB\$PRIVILEGE FROM RDB\$USER_PRIVILEGES
  WHERE RDB\$USER = '$grantee' AND RDB\$USER_TYPE = 8 AND RDB\$FIELD_NAME IS NULL;
EOF
if ! "$isql" -q -b -m -i "$work/read.sql" "$target" >"$work/read.out" 2>"$work/read.err"; then
  cat "$work/read.err" >&2
  [ -z "$password_source" ] || echo "$me: (the password of $user was taken from $password_source)" >&2
  echo "$me: cannot read $name at $target" >&2
  exit 1
fi
awk -F '\t' 'NF > 1 { sub(/ +$/, ""); print }' "$work/read.out" >"$work/present"

# What exists must be what the files define: every difference, one a line.
awk -F '\t' '
  # A type as the files write it, from the numbers of the catalogue.
  function shown(type, sub_type, scale, precision, length_) {
    if (type == 7 || type == 8 || type == 16) {
      if (sub_type == 1 || sub_type == 2 || scale < 0)
        return (sub_type == 2 ? "DECIMAL" : "NUMERIC") "(" precision "," (0 - scale) ")"
      return type == 7 ? "SMALLINT" : type == 8 ? "INTEGER" : "BIGINT"
    }
    if (type == 10) return "FLOAT"
    if (type == 27) return "DOUBLE PRECISION"
    if (type == 12) return "DATE"
    if (type == 13) return "TIME"
    if (type == 35) return "TIMESTAMP"
    if (type == 23) return "BOOLEAN"
    if (type == 14) return "CHAR(" length_ ")"
    if (type == 37) return "VARCHAR(" length_ ")"
    if (type == 261) return "BLOB SUB_TYPE " (sub_type == 1 ? "TEXT" : sub_type == 0 ? "BINARY" : sub_type)
    return "a type of code " type
  }
  function columns_of(index_,   out, i) {
    out = ""
    for (i = 0; (index_, i) in segment; i++) out = out (i > 0 ? "," : "") segment[index_, i]
    return out
  }
  function listed(columns,   out) { out = columns; gsub(/,/, ", ", out); return "(" out ")" }
  function differs(what) { print "  " what " (" file ")"; found++ }
  FILENAME == ARGV[1] {
    if ($1 == "table") { table[$2] = 1; view[$2] = $3 }
    else if ($1 == "column") {
      column[$2, $3] = shown($4, $5, $6, $7, $8); not_null[$2, $3] = $9; identity[$2, $3] = $10
      # A column an insert must name: it takes no null and gets no value of its own.
      if ($9 && !$10 && !$11 && !$12) must_name[$2] = must_name[$2] SUBSEP $3
    }
    else if ($1 == "domain") { domain[$2] = shown($3, $4, $5, $6, $7); domain_not_null[$2] = $8 }
    else if ($1 == "index") { index_table[$2] = $3; index_unique[$2] = $4; index_descending[$2] = $5 }
    else if ($1 == "segment") segment[$2, $3] = $4
    else if ($1 == "key") {
      key_table[$2] = $3; key_kind[$2] = $4; key_index[$2] = $5
      if ($4 == "PRIMARY KEY") primary[$3] = $2
      keys[$3] = keys[$3] SUBSEP $2
    }
    else if ($1 == "rule") { refers_to[$2] = $3; on_delete[$2] = $4; on_update[$2] = $5 }
    next
  }
  # The files: only what exists is compared; what is missing is added afterwards.
  $1 == "table" {
    file = $3; if (($2 in table) && view[$2]) differs("table " $2 " is a view")
    made[++tables] = $2; made_in[$2] = $3
  }
  $1 == "column" { declared[$2, $3] = 1 }
  $1 == "column" && (($2, $3) in column) {
    file = $4; type = $7; nn = $8 || $9  # an identity column takes no null
    if (type ~ /^DOMAIN:/) {
      d = substr(type, 8)
      if (!(d in domain)) { differs("column " $2 "." $3 " is defined with the domain " d ", which the database lacks"); next }
      type = domain[d]; nn = nn || domain_not_null[d]
    }
    if (column[$2, $3] != type) differs("column " $2 "." $3 " is " column[$2, $3] ", not " type)
    if (not_null[$2, $3] != nn) differs("column " $2 "." $3 (nn ? " allows null, not NOT NULL" : " is NOT NULL, not nullable"))
    if (identity[$2, $3] != $9) differs("column " $2 "." $3 (identity[$2, $3] ? " is an identity column, not a plain one" : " is not an identity column (GENERATED BY DEFAULT AS IDENTITY)"))
  }
  $1 == "key" && ($2 in table) {
    file = $10; t = $2
    if ($3 == "PRIMARY KEY") {
      if (!(t in primary)) differs("table " t " has no primary key " listed($5))
      else if ((have = columns_of(key_index[primary[t]])) != $5) differs("table " t " has the primary key " listed(have) ", not " listed($5))
      next
    }
    # The key of the same kind on the same columns, whatever its name.
    n = split(substr(keys[t], 2), names_of, SUBSEP); match_ = ""
    for (i = 1; i <= n; i++) {
      k = names_of[i]
      if (key_kind[k] != $3) continue
      if ($3 == "CHECK") { if (k == $4) match_ = k; continue }
      if (columns_of(key_index[k]) == $5) match_ = k
    }
    if ($3 == "CHECK") { if ($4 != "" && match_ == "") differs("table " t " has no check constraint " $4); next }
    if (match_ == "") {
      differs("table " t " has no " tolower($3) " " listed($5) ($3 == "FOREIGN KEY" ? " to " $6 ($7 == "" ? "" : " " listed($7)) : ""))
      next
    }
    if ($3 != "FOREIGN KEY") next
    other = refers_to[match_]; other_table = key_table[other]; other_columns = columns_of(key_index[other])
    wanted = $7
    if (wanted == "" && ($6 in primary)) wanted = columns_of(key_index[primary[$6]])
    if (other_table != $6 || (wanted != "" && other_columns != wanted))
      differs("the foreign key " listed($5) " of " t " refers to " other_table " " listed(other_columns) ", not " $6 ($7 == "" ? "" : " " listed($7)))
    if (on_delete[match_] != $8) differs("the foreign key " listed($5) " of " t " is ON DELETE " on_delete[match_] ", not " $8)
    if (on_update[match_] != $9) differs("the foreign key " listed($5) " of " t " is ON UPDATE " on_update[match_] ", not " $9)
  }
  $1 == "index" && ($2 in index_table) {
    file = $4; i = $2; have = columns_of(i)
    if (index_table[i] != $3 || have != $6)
      differs("index " i " is of " index_table[i] " " listed(have) ", not of " $3 " " listed($6))
    if (index_unique[i] != $7) differs("index " i (index_unique[i] ? " is unique, not plain" : " is not unique"))
    if (index_descending[i] != $8) differs("index " i (index_descending[i] ? " is descending, not ascending" : " is not descending"))
  }
  # The columns of the tables the files make that they do not define, and that an insert must name.
  END {
    for (i = 1; i <= tables; i++) {
      t = made[i]; file = made_in[t]
      if (!(t in table) || view[t]) continue
      n = split(substr(must_name[t], 2), extra, SUBSEP)
      for (j = 1; j <= n; j++)
        if (!declared[t, extra[j]])
          differs("column " t "." extra[j] " is NOT NULL without a default and the definitions do not declare it: the portal'"'"'s inserts into " t " fail")
    }
  }
' "$work/present" "$work/defined" >"$work/differences"
if [ -s "$work/differences" ]; then
  {
    echo "$me: $name at $target differs from the definitions in $here/$name:"
    cat "$work/differences"
    echo "$me: nothing was changed: make what exists match the definitions (or rename it), then run again"
  } >&2
  exit 1
fi

# The statements that add what is missing, in the files' order, and a line for each.
awk -F '\t' -v user="$user" -v grantee="$grantee" -v plan="$work/plan.sql" '
  FILENAME == ARGV[1] {
    if ($1 == "column" || $1 == "right") have[$1, $2, $3] = 1
    else if ($1 == "table" || $1 == "index" || $1 == "sequence") have[$1, $2] = 1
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
  echo "SET AUTODDL OFF;"
  cat "$work/plan.sql"
  echo "COMMIT;"
} >"$work/update.sql"
echo "adding to $name at $target, as $user:"
cat "$work/added"
if ! "$isql" -q -b -m -i "$work/update.sql" "$target" >"$work/update.out" 2>&1; then
  cat "$work/update.out" >&2
  echo "$me: stopped at that error; nothing was added to $name at $target" >&2
  exit 1
fi
echo "$name at $target is up to date: $(wc -l <"$work/added" | tr -d ' ') added"
