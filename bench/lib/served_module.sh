# shellcheck shell=bash disable=SC2154
# Sourced by the benchmarks that run the module behind qxb-server against a private Firebird
# server: the scratch folder and its clean-up, the server, the loading of SQL, and the install
# tree with the stand-in authentication service and the host. The caller sets `root` (the
# repository) before sourcing it.

# bench_programs BUILD [EXTRA...]: the host, the module and the stand-in services of the release
# build BUILD in $server, $module and $siblings; stops the script when one of them or of the
# EXTRA files is missing.
bench_programs() {
  local build=$1 f
  shift
  server=$build/host/qxb-server
  module=$build/api/startup/qxb.so
  siblings=$build/tools/siblings/qxb-siblings
  for f in "$server" "$module" "$siblings" "$@"; do
    [[ -f "$f" ]] || { echo "$0: $f is missing; build $build first" >&2; exit 2; }
  done
}

# bench_scratch PREFIX: a scratch folder in $work (the Firebird server's in $fbdir); the processes
# in $pids are stopped, the server too, and the folder removed when the script exits.
bench_scratch() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  fbdir=$work/fb
  pids=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$root/tests/fbserver/stop.sh" "$fbdir" >/dev/null 2>&1 || true
  rm -rf "$work"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# bench_fbserver: the private server (tests/fbserver/start.sh) with the module's databases, its
# environment in this shell; $fb is its address for isql ("127.0.0.1/PORT").
bench_fbserver() {
  "$root/tests/fbserver/start.sh" "$fbdir" >/dev/null
  # shellcheck disable=SC1091
  source "$fbdir/env"
  fb=127.0.0.1/$QXB_FBSERVER_PORT
}

# bench_demo_sql_head: the first lines of a script for isql that loads the payroll database: its
# connection, then the demo's reference data and workers. The caller appends what it needs and a
# COMMIT.
bench_demo_sql_head() {
  printf "SET NAMES UTF8;\nCONNECT '%s:%s' USER KDWQXB;\nSET AUTODDL OFF;\n" "$fb" \
    "$QXB_FBSERVER_DB_QXB"
  printf "INPUT '%s';\nINPUT '%s';\n" "$root/db/demo/qxb/01-cadastros.sql" \
    "$root/db/demo/qxb/02-trabalhadores.sql"
}

# The statements of an EXECUTE BLOCK (its variable i at 0) that copy the demo worker 001/000101
# under registrations 100000 + i, for i below $1.
bench_generated_workers() {
  cat <<SQL
  WHILE (i < $1) DO BEGIN
    INSERT INTO TRABALHADOR (EMPRESA, REGISTRO, MATRICULA, CONTRATO, NOME, SEXO, DTNASCIMENTO,
      INSTRUCAO, CPF, RACA, DTADMISSAO, CARGOATUAL, DIVISAO, SUBDIVISAO, VINCULO, SITUACAO,
      CATSEFIP, APOSENTADO, PENSIONISTA, PONTO_WEB_AUTORIZADO, EMAIL, CIDADE, UF)
    SELECT EMPRESA, 100000 + :i, 5000 + :i, CONTRATO, 'Servidor de teste ' || :i, SEXO,
      DTNASCIMENTO, INSTRUCAO, LPAD(:i, 11, '0'), RACA, DTADMISSAO, CARGOATUAL, DIVISAO,
      SUBDIVISAO, VINCULO, SITUACAO, CATSEFIP, APOSENTADO, PENSIONISTA, PONTO_WEB_AUTORIZADO,
      'servidor' || :i || '@santaaurora.example', CIDADE, UF
    FROM TRABALHADOR WHERE EMPRESA = '001' AND REGISTRO = '000101';
    i = i + 1;
  END
SQL
}

# The statements of an EXECUTE BLOCK (its variable i declared) that make $1 banks with ten
# agreements each (at most 2600 banks), so the bank list's DISTINCT has rows to sort.
bench_generated_banks() {
  cat <<SQL
  i = 0;
  WHILE (i < $1) DO BEGIN
    INSERT INTO BANCOS (CODIGO, NOME)
    VALUES (ASCII_CHAR(65 + :i / 100) || LPAD(MOD(:i, 100), 2, '0'), 'Banco gerado ' || :i);
    INSERT INTO CONVENIOS (CODIGO, EMPRESA, BANCO, AGENCIA, DESCRICAO)
    SELECT 100000 + :i * 10 + d.n, '001', ASCII_CHAR(65 + :i / 100) || LPAD(MOD(:i, 100), 2, '0'),
      '0001', 'Convênio ' || d.n
    FROM (SELECT 0 AS n FROM RDB\$DATABASE UNION ALL SELECT 1 FROM RDB\$DATABASE UNION ALL
          SELECT 2 FROM RDB\$DATABASE UNION ALL SELECT 3 FROM RDB\$DATABASE UNION ALL
          SELECT 4 FROM RDB\$DATABASE UNION ALL SELECT 5 FROM RDB\$DATABASE UNION ALL
          SELECT 6 FROM RDB\$DATABASE UNION ALL SELECT 7 FROM RDB\$DATABASE UNION ALL
          SELECT 8 FROM RDB\$DATABASE UNION ALL SELECT 9 FROM RDB\$DATABASE) d;
    i = i + 1;
  END
SQL
}


# bench_load_sql FILE: runs FILE with isql on the private server; stops the script with isql's
# output when it fails.
bench_load_sql() {
  local isql
  isql=$(command -v isql-fb) || { echo "isql-fb not found (firebird3.0-utils)" >&2; exit 2; }
  ISC_PASSWORD=$QXB_DB_PASSWORD_QXB "$isql" -q -b -m -i "$1" >"$work/load.out" 2>&1 || {
    cat "$work/load.out" >&2
    exit 1
  }
}

# bench_serve SERVER MODULE SIBLINGS: an install tree in $work/tree with the module and settings
# for the private server, the stand-in authentication service (its port in $siblings_port) and
# the host with 64 workers (its port in $port, its process in $host_pid), both stopped with the
# script. Returns once the host answers ping and the stand-in has written the demo token to
# $token_file.
bench_serve() {
  local server=$1 module=$2 siblings=$3
  mkdir -p "$work/tree/bin" "$work/tree/files" "$work/tree/logs"
  cp "$module" "$work/tree/bin/qxb.so"
  siblings_port=$(free_port)
  port=$(free_port)
  token_file=$work/tree/files/token.txt
  cat >"$work/tree/files/setup.json" <<JSON
{
  "urlBase": "http://127.0.0.1:$siblings_port/",
  "urlBaseExterna": "http://127.0.0.1:$siblings_port/",
  "servidorQxb": "127.0.0.1", "portaQxb": "$QXB_FBSERVER_PORT", "bancoQxb": "$QXB_FBSERVER_DB_QXB",
  "servidorPzx": "127.0.0.1", "portaPzx": "$QXB_FBSERVER_PORT", "bancoPzx": "$QXB_FBSERVER_DB_PZX",
  "servidorFluxo": "127.0.0.1", "portaFluxo": "$QXB_FBSERVER_PORT",
  "bancoFluxo": "$QXB_FBSERVER_DB_FLUXO"
}
JSON
  touch "$work/tree/files/tokens.txt"
  "$siblings" --bind 127.0.0.1 --port "$siblings_port" --tokens "$work/tree/files/tokens.txt" \
    --demo-token-file "$token_file" >"$work/siblings.out" 2>&1 &
  pids+=($!)
  "$server" --module "$work/tree/bin/qxb.so" --bind 127.0.0.1 --port "$port" --threads 64 \
    >"$work/server.out" 2>&1 &
  host_pid=$!
  pids+=("$host_pid")
  for _ in $(seq 100); do
    [[ -s "$token_file" ]] && curl -sf "http://127.0.0.1:$port/api/qxb/ping" >/dev/null && return
    sleep 0.1
  done
  echo "the host did not answer ping:" >&2
  cat "$work/server.out" >&2
  exit 1
}
