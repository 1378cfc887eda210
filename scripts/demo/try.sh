#!/usr/bin/env bash
# Prints the demo's token and the commands to try against it, each with the status it answers: on
# the demo databases as first made, and on every run after where that differs ("201, then 400").
# tests/e2e/demo_script.py runs every command printed, twice, and holds them to those statuses.
# usage: try.sh API TOKEN DEMO ROOT PID
set -euo pipefail
api=$1 token=$2 demo=$3 root=$4 pid=$5
auth='-H "Authorization: Bearer $TOKEN"'
json='-H "Content-Type: application/json"'
# An absence of yesterday morning, for the line that files its justification.
yesterday=$(date -d yesterday +%F)
# A vacation request of 30 days from the first of next month, paid next month, for Carla
# (001/000103), whose manager is Ana: a coming month is never past the monthly deadline.
rest_from=$(date -d "$(date +%Y-%m-01) +1 month" +%Y-%m-%d)
rest_to=$(date -d "$rest_from +29 days" +%Y-%m-%d)
vacation='{"empresa": "001", "registro": "000103", "gozoini": "'$rest_from'", "gozofim": "'$rest_to'", "diasabono": 0, "pagtoano": "'${rest_from:0:4}'", "pagtomes": "'${rest_from:5:2}'", "texto_solicitacao": "Viagem em família"}'
absence='{"empresa": "001", "registro": "000102", "periodo_inicio": "'$yesterday'T08:00:00", "periodo_termino": "'$yesterday'T12:00:00", "obs": "Consulta médica"}'
advance='{"entidade": "001", "registro": "000102", "pagamento_mes": "01", "pagamento_ano": "'$(($(date +%Y) + 1))'"}'
change='{"registro":"000101","entidade":"001","form_id":104,"alteracoes":[{"coluna":"RG","valor":"12345678"}],"documentos":[{"documentos_selecionados":1,"nomearq":"rg.pdf","is_image":true}]}'

cat <<MSG

The service answers on $api (demo tree: $demo).
A demo token admitted by the stand-in authentication service:
  TOKEN=$token

Reads; the second lists the banks by name from Z to A, the first five:
  curl -s $api/ping   # 200, no token needed
  curl -s -i $api/bancos   # 401 without a token
  curl -s $auth $api/bancos   # 200
  curl -s $auth "$api/bancos?sort=nome,desc&limit=5"   # 200
  curl -s $auth $api/trabalhadores/00000103756/contratos   # 200
  curl -s $auth $api/trabalhadores/001/000101   # 200
  curl -s $auth $api/trabalhadores/001/000101/dependentes   # 200
  curl -s $auth $api/tipo/ocorrencia   # 200
  curl -s $auth $api/web/params   # 200
The module's logs: the listing ("path" and "name"), then one of them by its path and name joined:
  curl -s $auth $api/log   # 200
  curl -s $auth "$api/log?file=$demo/bin/logs/access_qxb_\$(date +%F).log"   # 200

Requests. The demo databases keep what is filed, so a request that a rule refuses once filed
answers 201 or 204 on the databases as first made, and 400 with the rule's message on every run
after ("already filed", "one is pending"); to start afresh, stop the demo and remove $demo/data.
A vacation request for Carla, the list of vacation requests, and the approval e-mail to her
manager that the stand-in notification service received:
  curl -s $auth $json \\
    -d '$vacation' \\
    $api/solicitacoes/ferias   # 201, then 400
  curl -s $auth $api/solicitacoes/ferias   # 200
  tail -n 1 $demo/logs/siblings-mails.jsonl
An absence justification for yesterday morning (its mail lands in logs/siblings-mails.jsonl too),
the 13th-salary share of a worker, and a salary advance for next January:
  curl -s $auth $json \\
    -d '$absence' \\
    $api/solicitacoes/justificativas/ausencias   # 201, then 400
  curl -s $auth "$api/solicitacoes/adiantamentos/decimos/terceiros/limites?empresa=001&registro=000101&ano=$(date +%Y)"   # 200
  curl -s -i $auth $json \\
    -d '$advance' \\
    $api/solicitacoes/adiantamentos/salarios   # 204, then 400
A change of personal data for Ana (001/000101) with a phone picture of her new identity card,
stored as a one-page PDF: a new request on every run (4 on the databases as first made). Then
the list of her requests, newest first, and the items of the newest:
  curl -s -i $auth \\
    -F 'json=$change;type=application/json' \\
    -F "file=@$root/scripts/demo/documento.jpg;type=image/jpeg" \\
    $api/solicitacoes/alteracoes/cadastrais/documentos   # 204
  curl -s $auth "$api/solicitacoes/alteracoes/cadastrais?fields=S.REGISTRO,eq,000101&sort=S.ID,desc"   # 200
  ID=\$(curl -s $auth "$api/solicitacoes/alteracoes/cadastrais?fields=S.REGISTRO,eq,000101&sort=S.ID,desc&limit=1" | sed 's/^\[{"id":\([0-9]*\).*/\1/')
  curl -s $auth $api/solicitacoes/alteracoes/cadastrais/\$ID/itens   # 200
  curl -s $auth $api/solicitacoes/alteracoes/cadastrais/menus   # 200
After the stop (the running server holds the demo database), the stored documents, with the hash
of each picture as uploaded and the size of the PDF made of it (the blob SOLICITACAO_ALT_CAD_DOC.PDF):
  echo "select ID, NOMEARQ, HASHARQ, octet_length(PDF) from SOLICITACAO_ALT_CAD_DOC;" |
    ISC_USER=KDWQXB isql-fb -q $demo/data/qxb.fdb

Stop it with Ctrl-C, or from another terminal: kill $pid (or kill -INT $pid).

MSG
