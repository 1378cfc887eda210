"""Asks the demo's routes over HTTP and checks status, content type and answer shape, and that
the OpenAPI description the module answers (GET /openapi.json) allows every answer: its route,
status, content type and, for JSON, its schema."""
import datetime
import json
import os
import sys
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from openapi_answers import Description  # noqa: E402

BASE, TOKEN = sys.argv[1], sys.argv[2]
YEAR = datetime.date.today().year
CPF, EMPRESA, REGISTRO = "00000103756", "001", "000101"


def get(path, token=True):
    request = urllib.request.Request(BASE + path)
    if token:
        request.add_header("Authorization", "Bearer " + TOKEN)
    try:
        with urllib.request.urlopen(request, timeout=60) as answer:
            return answer.status, answer.headers.get("Content-Type", ""), answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers.get("Content-Type", ""), error.read()
    except (urllib.error.URLError, ConnectionError) as error:
        # The server went away (it ended, or dropped the connection): status 0.
        return 0, "", str(error).encode()


def post(path, body):
    """body: a value sent as JSON."""
    request = urllib.request.Request(BASE + path, data=json.dumps(body).encode(), method="POST")
    request.add_header("Authorization", "Bearer " + TOKEN)
    request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, timeout=60) as answer:
            return answer.status, answer.headers.get("Content-Type", ""), answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers.get("Content-Type", ""), error.read()
    except (urllib.error.URLError, ConnectionError) as error:
        # The server went away (it ended, or dropped the connection): status 0.
        return 0, "", str(error).encode()


def json_list(first_keys=None):
    def check(body):
        value = json.loads(body)
        assert isinstance(value, list) and value, "a non-empty array"
        if first_keys:
            assert list(value[0])[: len(first_keys)] == first_keys, list(value[0])
    return check


def json_object(*keys):
    def check(body):
        value = json.loads(body)
        assert isinstance(value, dict), "an object"
        for key in keys:
            assert key in value, key
    return check


def equals(expected):
    def check(body):
        assert json.loads(body) == expected, body
    return check


def raw(expected):
    def check(body):
        assert body == expected, body[:200]
    return check


def starts_with(prefix):
    def check(body):
        assert body.startswith(prefix), body[:16]
    return check


JSON = "application/json; charset=UTF-8"
W = f"/trabalhadores/{EMPRESA}/{REGISTRO}"
Q = f"empresa={EMPRESA}&registro={REGISTRO}"
CASES = [
    # path, with token, status, content type, check of the body
    ("/ping", False, 200, JSON, json_object("server", "serverStatus", "serverVersion")),
    ("/bancos", False, 401, JSON, json_object("error")),
    ("/bancos", True, 200, JSON, json_list(["codigo", "nome"])),
    (f"/trabalhadores/{CPF}/contratos", True, 200, JSON, json_list(["empresa", "matcon"])),
    (f"/trabalhadores/{CPF}/empresas", True, 200, JSON, json_list()),
    (W, True, 200, JSON, json_object("nome", "cpf")),
    ("/trabalhadores/001/999999", True, 404, JSON, equals({"error": "Registro não encontrado!"})),
    ("/trabalhadores/99999999999/contratos", True, 200, JSON, equals([])),
    (W + "/dependentes", True, 200, JSON, json_list(["item", "nome"])),
    (W + "/contas/bancarias", True, 200, JSON, json_list()),
    (W + "/foto", True, 200, "image/bmp", starts_with(b"BM")),
    (f"/holerites/anos?{Q}", True, 200, JSON, equals([str(YEAR - 1), str(YEAR)])),
    (f"/holerites/meses?{Q}&ano={YEAR}", True, 200, JSON, json_list()),
    (f"/informes/rendimentos/exercicios?cpf={CPF}", True, 200, JSON, json_list(["exercicio"])),
    (f"/informes/rendimentos/{CPF}/{EMPRESA}/{YEAR - 1}", True, 200, "application/pdf",
     starts_with(b"%PDF")),
    (f"/ponto?{Q}", True, 200, JSON, json_list(["nsr", "data", "hora"])),
    (f"/trabalhadores/periodos/aquisitivos/ferias?{Q}", True, 200, JSON,
     json_list(["codigo", "aquisini"])),
    ("/tipo/ocorrencia", True, 200, JSON, json_object("data", "records")),
    ("/web/params", True, 200, JSON, json_list(["id", "keyname", "keyvalue"])),
    ("/solicitacoes/alteracoes/cadastrais/menus", True, 200, JSON,
     equals({"dadosPessoais": True, "fotoCadastro": True, "documentosApresentados": True,
             "dependentes": False, "ensinoSuperior": True, "cursoExtra": False, "idioma": True,
             "contaBancaria": True, "tempoServicosAnteriores": False, "historico": True})),
    ("/solicitacoes/alteracoes/cadastrais/menus/104/campos", True, 200, JSON,
     json_list(["campo", "exibir", "tamanho", "obrigatorio"])),
    ("/solicitacoes/alteracoes/cadastrais?fields=S.REGISTRO,eq,000101", True, 200, JSON,
     json_list(["id", "protocolo", "registro"])),
    ("/solicitacoes/alteracoes/cadastrais/2/itens", True, 200, JSON,
     json_list(["id", "coluna", "valor"])),
    ("/solicitacoes/cursos/extracurriculares", True, 200, JSON,
     json_list(["protocolo", "empresa", "registro", "nome_curso"])),
    ("/solicitacoes/faltas/abonadas", True, 200, JSON,
     json_list(["protocolo", "entidade", "registro_trabalhador", "data_abono"])),
    ("/solicitacoes/justificativas/ausencias", True, 200, JSON,
     json_list(["id", "empresa", "registro", "periodo_inicio"])),
    ("/solicitacoes/ferias", True, 200, JSON, json_list(["id", "empresa", "registro"])),
    ("/solicitacoes/licencas/premios", True, 200, JSON, json_list(["id", "empresa", "registro"])),
    ("/nada", True, 404, "text/plain", starts_with(b"Not Found")),
    ("/solicitacoes/adiantamentos/decimos/terceiros", True, 200, JSON,
     json_list(["protocolo", "entidade", "registro", "porcentagem"])),
    (f"/solicitacoes/adiantamentos/decimos/terceiros/limites?{Q}&ano={YEAR}", True, 200, JSON,
     raw(b'{"limiteEmpresa":50.0,"totalFuncionario":30.0}')),
    ("/solicitacoes/adiantamentos/salarios", True, 200, JSON,
     json_list(["protocolo", "entidade", "registro", "pagamento_mes"])),
]


def one_error(message):
    return equals([{"error": message}])


# Requests whose outcome does not depend on today's date; in this order (a second filing is a
# duplicate of the first).
REST_FROM = (datetime.date.today().replace(day=1) + datetime.timedelta(days=32)).replace(day=1)
VACATION = {"empresa": EMPRESA, "registro": "000103", "gozoini": REST_FROM.isoformat(),
            "gozofim": (REST_FROM + datetime.timedelta(days=29)).isoformat(), "diasabono": 0,
            "pagtoano": str(REST_FROM.year), "pagtomes": f"{REST_FROM.month:02d}",
            "texto_solicitacao": "Viagem"}
ADVANCE = {"entidade": EMPRESA, "registro": REGISTRO, "pagamento_mes": "1",
           "pagamento_ano": str(YEAR + 1)}
YESTERDAY = (datetime.date.today() - datetime.timedelta(days=1)).isoformat()
JUSTIFICATION = {"empresa": "001", "registro": "000102", "periodo_inicio": YESTERDAY + "T08:00:00",
                 "periodo_termino": YESTERDAY + "T12:00:00", "obs": "Consulta médica"}
POSTS = [
    # path, body, status, content type, check of the body
    ("/solicitacoes/adiantamentos/salarios", ADVANCE, 204, "", raw(b"")),
    ("/solicitacoes/adiantamentos/salarios", ADVANCE, 400, JSON, one_error(
        "Não é possível solicitar um novo adiantamento enquanto existir uma solicitação "
        "pendente para este contrato!")),
    ("/solicitacoes/adiantamentos/decimos/terceiros",
     {"entidade": EMPRESA, "registro": REGISTRO, "porcentagem": 5}, 400, JSON,
     one_error("Informe o mês de pagamento!")),
    ("/solicitacoes/adiantamentos/decimos/terceiros",
     {"entidade": EMPRESA, "registro": "000106", "porcentagem": 5, "pagamento_mes": "8",
      "pagamento_ano": str(YEAR)}, 400, JSON,
     one_error("Agentes políticos não beneficiam se de 13º salário.")),
    ("/solicitacoes/justificativas/ausencias", JUSTIFICATION, 201, JSON,
     equals(JUSTIFICATION | {"periodo_inicio": YESTERDAY + "T08:00:00.000Z",
                             "periodo_termino": YESTERDAY + "T12:00:00.000Z"})),
    ("/solicitacoes/justificativas/ausencias", JUSTIFICATION, 400, JSON,
     one_error("Período de falta já cadastrado!")),
    # The demo's vacation request as the run command prints it: 30 days from the first of next
    # month, paid next month; the same again is refused.
    ("/solicitacoes/ferias", VACATION, 201, JSON, json_object("id", "periodo_aquisitivo")),
    ("/solicitacoes/ferias", VACATION, 400, JSON, one_error("Período de gozo já cadastrado!")),
]


def error_with(text):
    def check(body):
        assert text in json.loads(body)["error"], body
    return check


# Requests that fail inside the database layer, where the driver or a parameter's conversion
# throws while a query opens: each answers its error and the server goes on serving the rest.
TOO_LONG = {"empresa": EMPRESA, "registro": "1234567"}
COMPANY_TOO_LONG = {"empresa": "0001", "registro": REGISTRO}
TRUNCATION = "string right truncation"
FAILING = [
    # method, path, body, status, check of the body
    ("GET", "/formacoes/idiomas/abc", None, 500, error_with('Cannot convert text "abc"')),
    ("GET", "/trabalhadores/001/1234567", None, 500, error_with(TRUNCATION)),
    ("GET", "/tipo/ocorrencia/99999999999", None, 500, error_with("out of range")),
    ("GET", "/bancos?sort=rdb%24db_key,asc", None, 500, error_with("Ambiguous field name")),
] + [("POST", path, body, 500, error_with(TRUNCATION))
     for path in ("/solicitacoes/ferias", "/solicitacoes/licencas/premios",
                  "/solicitacoes/justificativas/ausencias",
                  "/solicitacoes/cursos/extracurriculares")
     for body in (TOO_LONG, COMPANY_TOO_LONG)]


def verify(label, answer, status, content_type, check):
    """One line per request; True when the answer is the expected one."""
    got_status, got_type, body = answer
    try:
        assert got_status == status, f"status {got_status}, expected {status}: {body[:200]!r}"
        assert got_type.startswith(content_type), f"content type {got_type!r}"
        check(body)
        print(f"ok    {label}")
        return True
    except AssertionError as error:
        print(f"FAIL  {label}: {error}")
        return False


def described(method, path):
    """A check that the description allows the answer to `method` on `path`; a path that no route
    has is the router's own 404, which the description tells in words only."""
    def check(answer):
        got_status, got_type, body = answer
        if DESCRIPTION.route(path) is None and got_status == 404:
            return
        problems = DESCRIPTION.errors(method, path, got_status, got_type, body)
        assert not problems, "the description does not allow the answer: " + "; ".join(problems)
    return check


def verify_described(label, method, path, answer, status, content_type, check):
    def both(body):
        check(body)
        described(method, path)(answer)
    return verify(label, answer, status, content_type, both)


status, document_type, document = get("/openapi.json")
assert status == 200 and document_type.startswith(JSON), (status, document_type, document[:200])
DESCRIPTION = Description(json.loads(document))

results = [verify_described(f"{method} {path} {json.dumps(body) if body else ''}".rstrip(), method,
                            path, post(path, body) if method == "POST" else get(path), status,
                            JSON, check)
           for method, path, body, status, check in FAILING]
results += [verify_described(f"POST {path}", "POST", path, post(path, body), status, content_type,
                             check)
            for path, body, status, content_type, check in POSTS]
results += [verify_described(path, "GET", path, get(path, token), status, content_type, check)
            for path, token, status, content_type, check in CASES]
failures = results.count(False)
print(f"{len(results) - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
