#!/bin/sh
# Creates the demo databases of a fictional municipality in DIR through the embedded engine:
#
#   create-demo.sh DIR
#
# DIR/qxb.fdb (payroll), DIR/pzx.fdb (server processes) and DIR/fluxo.fdb (workflow dictionary)
# are made from db/ and filled from the *.sql files beside this script; the pictures and the
# income-statement PDFs are generated here. A database that exists is kept as it is when it was
# made from the same definitions, so running it again changes nothing; one made from other
# definitions is made again (the old file is kept as NAME.fdb.old); one whose data fails to load is
# removed. Dates follow the current
# year, so a demo made next year shows next year's payrolls.
set -eu
LC_ALL=C
export LC_ALL

here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
mkdir -p "$1"
dir=$(cd "$1" && pwd)

isql=$(command -v isql-fb || command -v isql || true)
[ -n "$isql" ] || { echo "$0: isql-fb not found (package firebird3.0-utils)" >&2; exit 1; }
unset ISC_PASSWORD

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

le16() { printf '%02X%02X' $(($1 & 255)) $((($1 >> 8) & 255)); }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }

# A 16x16 24-bit BMP as hex: a head and shoulders of colour R G B on a pale background.
bmp_hex() {
  printf '424D'; le32 822; le32 0; le32 54
  le32 40; le32 16; le32 16; le16 1; le16 24; le32 0; le32 768; le32 2835; le32 2835; le32 0; le32 0
  y=0
  while [ $y -lt 16 ]; do
    x=0
    while [ $x -lt 16 ]; do
      dx=$((x - 8)) dy=$((y - 10))
      if [ $((dx * dx + dy * dy)) -le 12 ] || { [ $y -le 5 ] && [ $((dx * dx)) -le 30 ]; }; then
        printf '%02X%02X%02X' "$3" "$2" "$1"
      else
        printf 'F4EFE6'
      fi
      x=$((x + 1))
    done
    y=$((y + 1))
  done
}

# A one-page PDF as hex, with two lines of ASCII text.
pdf_hex() {
  stream="BT /F1 16 Tf 56 780 Td ($1) Tj 0 -26 Td /F1 11 Tf ($2) Tj ET"
  header='%PDF-1.4
'
  o1='1 0 obj
<< /Type /Catalog /Pages 2 0 R >>
endobj
'
  o2='2 0 obj
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
endobj
'
  o3='3 0 obj
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>
endobj
'
  o4="4 0 obj
<< /Length ${#stream} >>
stream
$stream
endstream
endobj
"
  o5='5 0 obj
<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>
endobj
'
  a1=${#header}
  a2=$((a1 + ${#o1}))
  a3=$((a2 + ${#o2}))
  a4=$((a3 + ${#o3}))
  a5=$((a4 + ${#o4}))
  xref=$((a5 + ${#o5}))
  {
    printf '%s%s%s%s%s%s' "$header" "$o1" "$o2" "$o3" "$o4" "$o5"
    printf 'xref\n0 6\n0000000000 65535 f \n'
    for offset in $a1 $a2 $a3 $a4 $a5; do printf '%010d 00000 n \n' "$offset"; done
    printf 'trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' "$xref"
  } | od -An -v -tx1 | tr -d ' \n' | tr 'abcdef' 'ABCDEF'
}

# The generated files of the payroll database: the Prefeitura's emblem, the pictures (by person,
# by contract, and one person row without a picture) and two years of income statements.
write_files_sql() {
  year=$(date +%Y)
  {
    printf "UPDATE EMPRESA SET FOTO = x'%s' WHERE CODIGO = '001';\n" "$(bmp_hex 30 90 60)"
    for person in "00000103756 150 90 60" "00000107409 90 60 40" "00000111180 200 150 110"; do
      set -- $person
      printf "INSERT INTO PESSOA_FOTOS (CPF, FOTO) VALUES ('%s', x'%s');\n" "$1" "$(bmp_hex "$2" "$3" "$4")"
    done
    printf "INSERT INTO PESSOA_FOTOS (CPF, FOTO) VALUES ('00000118516', NULL);\n"
    for contract in "000101 20 20 160" "000104 120 80 50" "000105 60 120 60"; do
      set -- $contract
      printf "INSERT INTO TRAB_FOTOS (EMPRESA, REGISTRO, FOTO) VALUES ('001', '%s', x'%s');\n" \
        "$1" "$(bmp_hex "$2" "$3" "$4")"
    done
    for exercise in $((year - 2)) $((year - 1)); do
      for person in "001 00000103756" "001 00000111180" "001 00000159204" "002 00000159204" \
        "002 00000162922"; do
        set -- $person
        printf "INSERT INTO DIRFWEB (EMPRESA, CPF, EXERCICIO, PDF) VALUES ('%s', '%s', '%s', x'%s');\n" \
          "$1" "$2" "$exercise" \
          "$(pdf_hex "Comprovante de Rendimentos $exercise" "Empresa $1 - CPF $2 - Santa Aurora do Sul")"
      done
    done
    echo "COMMIT;"
  } >"$work/files.sql"
}

load() {
  name=$1 path=$2
  shift 2
  {
    printf "SET NAMES UTF8;\nCONNECT '%s';\nSET AUTODDL OFF;\n" "$path"
    for file in "$@"; do printf "INPUT '%s';\n" "$file"; done
    echo "COMMIT;"
  } >"$work/load.sql"
  ISC_USER=$(if [ "$name" = qxb ]; then echo KDWQXB; else echo KDWPZX; fi) \
    "$isql" -q -b -m -i "$work/load.sql" >"$work/out" 2>&1 || {
    cat "$work/out" >&2
    return 1
  }
}

# What a database was made from: its DDL, its demo data and the two scripts. A database made from
# other definitions lacks tables or rows the module now reads, so it is made again; the old file is
# kept beside it.
definitions() {
  cat "$here/../$1"/*.sql "$here/$1"/*.sql "$here/../create-db.sh" "$here/../connect.sh" "$0" 2>/dev/null | cksum
}

for name in qxb pzx fluxo; do
  path=$dir/$name.fdb
  stamp=$(definitions "$name")
  if [ -e "$path" ]; then
    if [ "$(cat "$path.made-from" 2>/dev/null)" = "$stamp" ]; then
      echo "keeping $path"
      continue
    fi
    mv -f "$path" "$path.old"
    echo "$path was made from other definitions: made again, the old file kept as $path.old"
  fi
  "$here/../create-db.sh" "$name" "$path"
  set --
  for file in "$here/$name"/*.sql; do
    [ -e "$file" ] && set -- "$@" "$file"
  done
  if [ "$name" = qxb ]; then
    write_files_sql
    set -- "$@" "$work/files.sql"
  fi
  if [ $# -eq 0 ]; then
    echo "$stamp" >"$path.made-from"
    continue
  fi
  if ! load "$name" "$path" "$@"; then
    rm -f "$path"
    echo "$0: the demo data of $name failed; $path removed" >&2
    exit 1
  fi
  echo "$stamp" >"$path.made-from"
  echo "filled $name demo database at $path"
done
