#!/usr/bin/env bash
# Builds the service and runs it on 127.0.0.1:8080 from a demo install tree under demo/, with the
# stand-in authentication and notification services on 127.0.0.1:8301.
# Usage: scripts/run.sh [--port N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=8080
[ "${1:-}" = "--port" ] && port=$2
siblings_port=8301

"$root/scripts/deps.sh" run
"$root/scripts/build.sh" --service

demo=$root/demo
mkdir -p "$demo/bin" "$demo/files" "$demo/logs" "$demo/data"
install -m 0755 "$root/build/api/startup/qxb.so" "$demo/bin/qxb.so"
# The demo databases are made on the first run and kept while db/ is unchanged.
"$root/db/demo/create-demo.sh" "$demo/data"
sed -e "s|@SIBLINGS@|http://127.0.0.1:$siblings_port/|" -e "s|@DATA@|$demo/data|" \
  "$root/scripts/demo/setup.json" >"$demo/files/setup.json"
touch "$demo/files/tokens.txt"

"$root/build/tools/siblings/qxb-siblings" --bind 127.0.0.1 --port "$siblings_port" \
  --tokens "$demo/files/tokens.txt" --record "$demo/logs/siblings-calls.jsonl" \
  --mails "$demo/logs/siblings-mails.jsonl" --demo-token-file "$demo/files/demo-token.txt" \
  >"$demo/logs/siblings.out" 2>&1 &
siblings=$!
trap 'kill $siblings 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -s "$demo/files/demo-token.txt" ] && grep -q listening "$demo/logs/siblings.out" && break
  sleep 0.1
done
token=$(cat "$demo/files/demo-token.txt")
api=http://127.0.0.1:$port/api/qxb
# An absence of yesterday morning, for the line that files its justification.
yesterday=$(date -d yesterday +%F)
# A vacation request of 30 days from the first of next month, paid next month, for Carla
# (001/000103), whose manager is Ana: a coming month is never past the monthly deadline.
rest_from=$(date -d "$(date +%Y-%m-01) +1 month" +%Y-%m-%d)
rest_to=$(date -d "$rest_from +29 days" +%Y-%m-%d)
vacation='{"empresa": "001", "registro": "000103", "gozoini": "'$rest_from'", "gozofim": "'$rest_to'", "diasabono": 0, "pagtoano": "'${rest_from:0:4}'", "pagtomes": "'${rest_from:5:2}'", "texto_solicitacao": "Viagem em família"}'

cat <<MSG

The service answers on $api (demo tree: $demo).
A demo token admitted by the stand-in authentication service:
  TOKEN=$token
Try:
  curl -s $api/ping
  curl -s -i $api/bancos                       # 401 without a token
  curl -s -H "Authorization: Bearer \$TOKEN" $api/bancos
  curl -s -H "Authorization: Bearer \$TOKEN" "$api/bancos?sort=nome%20desc&limit=5"
  curl -s -H "Authorization: Bearer \$TOKEN" $api/trabalhadores/00000103756/contratos
  curl -s -H "Authorization: Bearer \$TOKEN" $api/trabalhadores/001/000101
  curl -s -H "Authorization: Bearer \$TOKEN" $api/trabalhadores/001/000101/dependentes
  curl -s -H "Authorization: Bearer \$TOKEN" $api/tipo/ocorrencia
  curl -s -H "Authorization: Bearer \$TOKEN" $api/web/params
  curl -s -H "Authorization: Bearer \$TOKEN" $api/log
File a vacation request (201 with the stored request; the same again is refused with 400), list
the requests, and read the approval e-mail that the stand-in notification service received:
  curl -s -H "Authorization: Bearer \$TOKEN" -H "Content-Type: application/json" \\
    -d '$vacation' $api/solicitacoes/ferias
  curl -s -H "Authorization: Bearer \$TOKEN" $api/solicitacoes/ferias
  tail -n 1 $demo/logs/siblings-mails.jsonl
Other requests: an absence justification for yesterday morning (201; its mail to the manager
lands in logs/siblings-mails.jsonl too), the 13th-salary share of a worker, and a salary advance
for next January (204):
  curl -s -H "Authorization: Bearer \$TOKEN" -H "Content-Type: application/json" \\
    -d '{"empresa": "001", "registro": "000102", "periodo_inicio": "${yesterday}T08:00:00", "periodo_termino": "${yesterday}T12:00:00", "obs": "Consulta médica"}' \\
    $api/solicitacoes/justificativas/ausencias
  curl -s -H "Authorization: Bearer \$TOKEN" "$api/solicitacoes/adiantamentos/decimos/terceiros/limites?empresa=001&registro=000101&ano=$(date +%Y)"
  curl -s -i -H "Authorization: Bearer \$TOKEN" -H "Content-Type: application/json" \\
    -d '{"entidade": "001", "registro": "000102", "pagamento_mes": "01", "pagamento_ano": "$(($(date +%Y) + 1))"}' \\
    $api/solicitacoes/adiantamentos/salarios
A change of personal data for Ana (001/000101) with a phone picture of her new identity card,
stored as a one-page PDF (request 4 of the demo), then read back:
  curl -s -i -H "Authorization: Bearer \$TOKEN" \\
    -F 'json={"registro":"000101","entidade":"001","form_id":104,"alteracoes":[{"coluna":"RG","valor":"12345678"}],"documentos":[{"documentos_selecionados":1,"nomearq":"rg.pdf","is_image":true}]};type=application/json' \\
    -F "file=@$root/scripts/demo/documento.jpg;type=image/jpeg" $api/solicitacoes/alteracoes/cadastrais/documentos
  curl -s -H "Authorization: Bearer \$TOKEN" "$api/solicitacoes/alteracoes/cadastrais?fields=S.REGISTRO,eq,000101&sort=S.ID,desc"
  curl -s -H "Authorization: Bearer \$TOKEN" $api/solicitacoes/alteracoes/cadastrais/4/itens
  curl -s -H "Authorization: Bearer \$TOKEN" $api/solicitacoes/alteracoes/cadastrais/menus
After Ctrl-C (the running server holds the demo database), the stored document, with the hash of
the picture as uploaded and the size of the PDF made of it (the blob SOLICITACAO_ALT_CAD_DOC.PDF):
  echo "select ID, NOMEARQ, HASHARQ, octet_length(PDF) from SOLICITACAO_ALT_CAD_DOC;" |
    ISC_USER=KDWQXB isql-fb -q $demo/data/qxb.fdb
Stop it with Ctrl-C.

MSG
"$root/build/host/qxb-server" --module "$demo/bin/qxb.so" --bind 127.0.0.1 --port "$port"
