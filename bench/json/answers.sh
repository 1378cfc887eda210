#!/usr/bin/env bash
# The host's memory after large answers: a private Firebird server (tests/fbserver/start.sh) with
# the module's schema, the demo reference data and DEPENDENTS generated dependents of the demo
# worker 001/000101, the stand-in authentication service, and the host with the module (64
# workers). ROUNDS times, READERS clients at once read that worker's dependents
# (/api/qxb/trabalhadores/001/000101/dependentes, about 1.6 MB of JSON at 30000; the readers past
# the database's places are answered 503). It samples the host's RSS every 20 ms: idle before the
# first round, the peak of each round and 10 s after its last answer, and prints each against the
# bytes answered 200 in the round and the idle figure: a reader costs a bounded multiple of its
# answer, and the memory comes back after (the goals printed: peak growth at most 12 x the bytes
# answered; 10 s after each round within 64 MiB of idle).
#
# usage: bench/json/answers.sh [--build DIR] [--dependents N] [--readers N] [--rounds N]
#   --build     a release build with the host, the module and the stand-ins (default build-rel:
#               cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQXB_TESTS=OFF &&
#               cmake --build build-rel -j4 --target qxb-server qxb qxb-siblings)
#   --dependents  generated (default 30000, at most 30000); --readers at once (default 64);
#   --rounds    rounds one after the other on one host (default 3)
# The Firebird server listens on $QXB_FBSERVER_PORT when set. Nothing is asserted: the figures
# are printed for the reader.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build-rel
dependents=30000
readers=64
rounds=3
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --dependents) dependents=$2; shift 2 ;;
    --readers) readers=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) sed -n '2,20p' "$0" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib/served_module.sh
source "$root/bench/lib/served_module.sh"
bench_programs "$build"

bench_scratch qxb-bench-answers
bench_fbserver
{
  bench_demo_sql_head
  cat <<SQL
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
BEGIN
  WHILE (i < $dependents) DO BEGIN
    INSERT INTO DEPENDENTES (EMPRESA, REGISTRO, ITEM, NOME, DTNASC, SEXO, LOCALNASC, PARENTESCO,
      DEFICIENTE, UNIVERSITARIO, IRRF, SALFAMILIA, CPF, NOMEMAE, LOCALNASCUF, CIDADE, UF)
    SELECT EMPRESA, REGISTRO, 100 + :i, NOME || ' ' || :i, DTNASC, SEXO, LOCALNASC, PARENTESCO,
      DEFICIENTE, UNIVERSITARIO, IRRF, SALFAMILIA, LPAD(:i, 11, '0'), NOMEMAE, LOCALNASCUF,
      CIDADE, UF
    FROM DEPENDENTES WHERE EMPRESA = '001' AND REGISTRO = '000101' AND ITEM = 1;
    i = i + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
} >"$work/load.sql"
bench_load_sql "$work/load.sql"
bench_serve "$server" "$module" "$siblings"
head -1 "$work/server.out"

python3 "$here/answers.py" --port "$port" --pid "$host_pid" --token-file "$token_file" \
  --readers "$readers" --rounds "$rounds"
