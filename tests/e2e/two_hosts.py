"""Two qxb-server hosts on one Firebird server, as behind a load balancer: a request sent to both
at the same moment (a double click whose two connections land on different hosts) is stored once.

usage: two_hosts.py SERVER MODULE SIBLINGS REPO [--rounds N]

Needs the private Firebird server of tests/fbserver (its env file sourced); without it, exits
with status 77 (skipped). Makes a payroll database of its own on that server from db/ and the
demo data, lays out two install trees on it (with the server's process-record and dictionary
databases), starts the stand-in sibling services and the two hosts, and for every request kind
with a rule that refuses a request like a stored one sends the same body to both hosts, released
together on connections opened beforehand, N rounds (default 12): one answer is the kind's
success and the other the rule's own refusal, and the table holds the request once. The rows are
removed after each round. Every wait is bounded; only loopback addresses are used.
"""
import datetime
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from hardening import SKIPPED, check, failures, wait_line

SERVER, MODULE, SIBLINGS, REPO = sys.argv[1:5]
ROUNDS = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 12
EMPRESA = "001"
TODAY = datetime.date.today()
NEXT_MONTH = (TODAY.replace(day=1) + datetime.timedelta(days=32)).replace(day=1)
YESTERDAY = TODAY - datetime.timedelta(days=1)


def gozo(registro, index):
    """A leave of 10 days paid in the month it starts, the index-th month from next month on."""
    month = NEXT_MONTH.month - 1 + index
    start = datetime.date(NEXT_MONTH.year + month // 12, month % 12 + 1, 3)
    return {"empresa": EMPRESA, "registro": registro, "gozoini": start.isoformat(),
            "gozofim": (start + datetime.timedelta(days=9)).isoformat(), "diasabono": 0,
            "pagtoano": str(start.year), "pagtomes": f"{start.month:02d}",
            "texto_solicitacao": "Viagem"}


def justificativa(index):
    start = datetime.datetime.combine(YESTERDAY, datetime.time(8)) - datetime.timedelta(days=index)
    end = start + datetime.timedelta(hours=4)
    return {"empresa": EMPRESA, "registro": "000102", "periodo_inicio": start.isoformat(),
            "periodo_termino": end.isoformat(), "obs": "Consulta médica"}


def adiantamento(index):
    return {"entidade": EMPRESA, "registro": "000105", "pagamento_mes": str(index % 12 + 1),
            "pagamento_ano": str(TODAY.year + 1)}


def decimo_terceiro(_):
    return {"entidade": EMPRESA, "registro": "000101", "porcentagem": 1,
            "pagamento_mes": str(TODAY.month + 1), "pagamento_ano": str(TODAY.year)}


# Path, body of round i, status of a stored request, the rule's message, table and its company
# column, the worker.
KINDS = [
    ("/solicitacoes/ferias", lambda i: gozo("000103", i), 201, "Período de gozo já cadastrado!",
     "QXBWEBSOLICITACAOFERIAS", "EMPRESA", "000103"),
    ("/solicitacoes/licencas/premios", lambda i: gozo("000103", i), 201,
     "Período de gozo já cadastrado!", "QXBWEBSOLICITACAOLICPREM", "EMPRESA", "000103"),
    ("/solicitacoes/justificativas/ausencias", justificativa, 201,
     "Período de falta já cadastrado!", "JUSTIFICAR_AUSENCIA", "EMPRESA", "000102"),
    ("/solicitacoes/adiantamentos/salarios", adiantamento, 204,
     "Não é possível solicitar um novo adiantamento enquanto existir uma solicitação pendente "
     "para este contrato!", "QXBWEBSOLICITACAOADIANTAMENTO", "ENTIDADE", "000105"),
]
# The 13th-salary advance is paid in a month of this year after this one, before November.
if TODAY.month < 10:
    KINDS.append(("/solicitacoes/adiantamentos/decimos/terceiros", decimo_terceiro, 204,
                  "Existe uma solicitação aprovada ou pendente neste mês de pagamento!",
                  "QXBWEBSOLICITACAO13SALARIO", "ENTIDADE", "000101"))
else:
    print("13th-salary advance not tried: no month of this year is left to pay it in")


class Database:
    """The payroll database of this test on the private server, reached with isql."""

    def __init__(self, path):
        self.path = path
        self.server = f"127.0.0.1/{os.environ['QXB_FBSERVER_PORT']}"
        self.isql = shutil.which("isql-fb") or sys.exit("isql-fb not found (firebird3.0-utils)")
        self.env = dict(os.environ, ISC_USER="KDWQXB",
                        ISC_PASSWORD=os.environ["QXB_DB_PASSWORD_QXB"])

    def create(self):
        subprocess.run([os.path.join(REPO, "db", "create-db.sh"), "qxb", self.path, "--server",
                        self.server, "--force"],
                       env=self.env, check=True, stdout=subprocess.DEVNULL, timeout=120)
        demo = os.path.join(REPO, "db", "demo", "qxb")
        inputs = "".join(f"INPUT '{os.path.join(demo, name)}';\n"
                         for name in sorted(os.listdir(demo)) if name.endswith(".sql"))
        # Leave of any length, and none of the demo's requests.
        self.run(inputs + "UPDATE QXBWEBPARAMS SET KEYVALUE = 'F' WHERE ID IN (56, 57);\n" +
                 "".join(f"DELETE FROM {kind[4]};\n" for kind in KINDS))

    def drop(self):
        self.run("DROP DATABASE;\n", commit=False)

    def run(self, sql, commit=True):
        script = (f"SET NAMES UTF8;\nCONNECT '{self.server}:{self.path}';\nSET AUTODDL OFF;\n" +
                  sql + ("COMMIT;\n" if commit else ""))
        done = subprocess.run([self.isql, "-q", "-b", "-m"], input=script.encode(),
                              env=self.env, capture_output=True, timeout=120)
        if done.returncode != 0:
            raise SystemExit("isql failed: " + (done.stdout + done.stderr).decode(errors="replace"))
        return done.stdout.decode(errors="replace")

    def take_rows(self):
        """How many rows each kind's table holds of its worker, by path; then removes them."""
        sql = "SET HEADING OFF;\n"
        for path, _, _, _, table, company, registro in KINDS:
            where = f"WHERE {company} = '{EMPRESA}' AND REGISTRO = '{registro}'"
            sql += f"SELECT '{path}', COUNT(*) FROM {table} {where};\nDELETE FROM {table};\n"
        words = [line.split() for line in self.run(sql).splitlines()]
        return {word[0]: int(word[1]) for word in words if len(word) == 2}


def start(args, out):
    process = subprocess.Popen(args, stdout=open(out, "w"), stderr=subprocess.STDOUT)
    return process, wait_line(out, "listening on", process, seconds=60)


def install(root, siblings_url, database):
    for folder in ("bin", "files", "logs"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    shutil.copy(MODULE, os.path.join(root, "bin", "qxb.so"))
    host, port = os.environ["QXB_FBSERVER_HOST"], os.environ["QXB_FBSERVER_PORT"]
    setup = {"urlBase": siblings_url, "urlBaseExterna": siblings_url}
    for target, path in (("Qxb", database), ("Pzx", os.environ["QXB_FBSERVER_DB_PZX"]),
                         ("Fluxo", os.environ["QXB_FBSERVER_DB_FLUXO"])):
        setup |= {"servidor" + target: host, "porta" + target: port, "banco" + target: path}
    with open(os.path.join(root, "files", "setup.json"), "w") as f:
        json.dump(setup, f)


def raw_request(port, path, token, body):
    data = json.dumps(body).encode()
    head = (f"POST /api/qxb{path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            f"Authorization: Bearer {token}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(data)}\r\nConnection: close\r\n\r\n").encode()
    return head + data


def read_answer(sock):
    """Status and body of the answer on `sock` (Connection: close: the body ends with it)."""
    chunks = []
    while chunk := sock.recv(65536):
        chunks.append(chunk)
    head, _, body = b"".join(chunks).partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), body


def pair(ports, path, token, body):
    """The same request sent to each port at the same moment; the answers, as (status, body)."""
    requests = [raw_request(port, path, token, body) for port in ports]
    sockets = [socket.create_connection(("127.0.0.1", port), timeout=60) for port in ports]
    answers = [(0, b"no answer")] * len(ports)
    release = threading.Barrier(len(ports))

    def send(index):
        with sockets[index] as sock:
            try:
                release.wait()
                sock.sendall(requests[index])
                answers[index] = read_answer(sock)
            except OSError as error:
                answers[index] = (0, str(error).encode())

    threads = [threading.Thread(target=send, args=(i,)) for i in range(len(ports))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(90)
    return answers


def race(ports, token, database):
    twice = {kind[0]: 0 for kind in KINDS}
    for index in range(ROUNDS):
        stored = {}
        for path, body, created, message, *_ in KINDS:
            answers = pair(ports, path, token, body(index))
            statuses = [status for status, _ in answers]
            stored[path] = statuses.count(created)
            if stored[path] == 2:
                twice[path] += 1
                continue
            refused = [json.loads(text) for status, text in answers if status == 400]
            check(sorted(statuses) == sorted([created, 400]) and refused == [[{"error": message}]],
                  f"{path}, round {index + 1}: one stored and one refused, got {answers}")
        counts = database.take_rows()
        for path, *_ in KINDS:
            check(counts.get(path) == stored[path], f"{path}, round {index + 1}: "
                  f"{counts.get(path)} rows for {stored[path]} answered as stored")
    for path, *_ in KINDS:
        print(f"{path}: {twice[path]} of {ROUNDS} pairs stored twice", flush=True)
        check(twice[path] == 0, f"{path}: pairs stored twice")


def main():
    if not os.environ.get("QXB_FBSERVER_PORT"):
        print("no test server: run tests/fbserver/start.sh and source its env file")
        sys.exit(SKIPPED)
    work = tempfile.mkdtemp(prefix="qxb-two-hosts.")
    database = Database(os.path.join(os.path.dirname(os.environ["QXB_FBSERVER_DB_QXB"]),
                                     f"two-hosts-{os.getpid()}.fdb"))
    processes = []
    try:
        database.create()
        tokens = os.path.join(work, "tokens.txt")
        open(tokens, "w").close()
        token_file = os.path.join(work, "token.txt")
        siblings, line = start([SIBLINGS, "--bind", "127.0.0.1", "--port", "0", "--tokens",
                                tokens, "--demo-token-file", token_file],
                               os.path.join(work, "siblings.out"))
        processes.append(siblings)
        siblings_url = line.split("listening on ")[1]
        with open(token_file) as f:
            token = f.read().strip()
        ports = []
        for name in ("a", "b"):
            root = os.path.join(work, name)
            install(root, siblings_url, database.path)
            host, line = start([SERVER, "--module", os.path.join(root, "bin", "qxb.so"),
                                "--port", "0", "--threads", "8"], os.path.join(root, "server.out"))
            processes.append(host)
            ports.append(int(line.split("listening on ")[1].split(" ")[0].rsplit(":", 1)[1]))
        race(ports, token, database)
    finally:
        for process in processes:
            process.terminate()
        for process in processes:
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
        try:
            database.drop()
        except SystemExit as error:
            print(error)
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
