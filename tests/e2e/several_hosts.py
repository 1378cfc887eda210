"""Three qxb-server hosts on one Firebird server, as behind a load balancer: a request sent to all
of them at the same moment (a double click whose connections land on different hosts) is stored
once, and requests of one worker are served in turn.

usage: several_hosts.py SERVER MODULE SIBLINGS REPO [--rounds N] [--lock-rounds N] [--copies N]
                        [--frozen]

Needs the private Firebird server of tests/fbserver (its env file sourced); without it, exits
with status 77 (skipped). Makes a payroll database of its own on that server from db/ and the
demo data, lays out the install trees on it (with the server's process-record and dictionary
databases), starts the stand-in sibling services and the hosts, and
  - for every request kind with a rule that refuses a request like a stored one sends the same
    body to the three hosts, released together on connections opened beforehand, N rounds
    (default 12): one answer is the kind's success and the others the rule's own refusal, and
    the table holds the request once; the rows are removed after each round;
  - sends a vacation request that a rule refuses after the worker's lock (its end before its
    start) to the three at once, --copies to each (default 3), for a worker with no lock row yet
    (the table is emptied before each of the --lock-rounds rounds, default 60): each is answered
    with the rule's message, none after waiting on the others for the server's deadlock scan.
With --frozen, one host (a low "timeoutComandoBanco", fewer database places than workers, the
notification service taking its time):
  - more copies of one worker's request than there are places, the first one's mail out: other
    workers' reads are answered before it comes back;
  - another attachment holding the worker's lock row longer than the bound: the worker's request
    is answered 503 as one whose turn did not come, within the bound plus 1 s, storing nothing
    and cutting no link of the host; once the holder ends, the same request is served;
  - the server frozen with SIGSTOP while one worker's writes are inside: each ends within the
    bound plus 1 s of the freeze, the one whose commit was cut is answered 500 saying that it may
    still have been stored, and after the thaw every write answered 201 is stored once.
Every wait is bounded; only loopback addresses are used.
"""
import datetime
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from hardening import SKIPPED, check, failures, wait_line

SERVER, MODULE, SIBLINGS, REPO = sys.argv[1:5]


def option(name, default):
    return int(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


ROUNDS = option("--rounds", 12)
LOCK_ROUNDS = option("--lock-rounds", 60)
COPIES = option("--copies", 3)
FROZEN = "--frozen" in sys.argv
HOSTS = 1 if FROZEN else 3
# The frozen run's database places (conexoesQxb), fewer than the host's workers.
CONNECTIONS = 4
# The frozen run's bound on each call to the database, and how long the notification service
# takes to answer each mail.
BOUND_MS = 2000
MAIL_DELAY_MS = 1000
# The freeze comes this long after the first mail arrives, before its answer: the other writes
# are waiting for the first one by then.
FREEZE_AFTER_MAIL = 0.6
EMPRESA = "001"
# The answer of a request whose turn did not come within the bound.
TURN_NOT_COME = {"error": "Outra solicitação igual deste trabalhador ainda está sendo gravada; "
                          "tente novamente em instantes."}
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


def install(root, siblings_url, database, **extra):
    for folder in ("bin", "files", "logs"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    shutil.copy(MODULE, os.path.join(root, "bin", "qxb.so"))
    host, port = os.environ["QXB_FBSERVER_HOST"], os.environ["QXB_FBSERVER_PORT"]
    setup = {"urlBase": siblings_url, "urlBaseExterna": siblings_url}
    for target, path in (("Qxb", database), ("Pzx", os.environ["QXB_FBSERVER_DB_PZX"]),
                         ("Fluxo", os.environ["QXB_FBSERVER_DB_FLUXO"])):
        setup |= {"servidor" + target: host, "porta" + target: port, "banco" + target: path}
    setup |= extra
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


def at_once(ports, path, token, bodies):
    """bodies[i] sent to ports[i] at the same moment; the answers, as (status, body, seconds)."""
    requests = [raw_request(port, path, token, body) for port, body in zip(ports, bodies)]
    sockets = [socket.create_connection(("127.0.0.1", port), timeout=90) for port in ports]
    answers = [(0, b"no answer", 0.0)] * len(ports)
    release = threading.Barrier(len(ports))

    def send(index):
        with sockets[index] as sock:
            try:
                release.wait()
                started = time.monotonic()
                sock.sendall(requests[index])
                answers[index] = (*read_answer(sock), time.monotonic() - started)
            except OSError as error:
                answers[index] = (0, str(error).encode(), time.monotonic() - started)

    threads = [threading.Thread(target=send, args=(i,)) for i in range(len(ports))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    return answers


def race(ports, token, database):
    twice = {kind[0]: 0 for kind in KINDS}
    turns_not_come = {kind[0]: 0 for kind in KINDS}
    for index in range(ROUNDS):
        stored = {}
        for path, body, created, message, *_ in KINDS:
            answers = at_once(ports, path, token, [body(index)] * len(ports))
            statuses = [status for status, _, _ in answers]
            stored[path] = statuses.count(created)
            if stored[path] > 1:
                twice[path] += 1
                continue
            # The others are refused; on a busy machine where the one stored held the worker's
            # row past the lock timeout, a copy is answered 503 as one whose turn did not come
            # instead, storing nothing (the row count below), as docs/behaviour.md says.
            refused = [json.loads(text) for status, text, _ in answers if status == 400]
            waited = [json.loads(text) for status, text, _ in answers if status == 503]
            others = len(ports) - 1
            turns_not_come[path] += len(waited)
            check(statuses.count(created) == 1 and len(refused) + len(waited) == others and
                  refused == [[{"error": message}]] * len(refused) and
                  waited == [TURN_NOT_COME] * len(waited),
                  f"{path}, round {index + 1}: one stored and {others} refused, got {answers}")
        counts = database.take_rows()
        for path, *_ in KINDS:
            check(counts.get(path) == stored[path], f"{path}, round {index + 1}: "
                  f"{counts.get(path)} rows for {stored[path]} answered as stored")
    for path, *_ in KINDS:
        print(f"{path}: {twice[path]} of {ROUNDS} rounds stored more than once; "
              f"{turns_not_come[path]} copies answered 503 as their turn not come", flush=True)
        check(twice[path] == 0, f"{path}: rounds stored more than once")


# Firebird's lock manager looks for a cycle of waits every DeadlockTimeout (10 s by default): a
# request answered this late waited in one.
CYCLE_SECONDS = 5


def refused_after_lock(ports, token, database):
    """A vacation whose end is before its start, sent to every host at once for a worker that has
    no lock row: the rule refuses each copy after its lock, so none of them leaves the row."""
    body = gozo("000103", 0)
    body["gozofim"] = body["gozoini"]
    message = [{"error": "Gozo final não pode ser menor que o gozo inicial!"}]
    slowest = 0.0
    for index in range(LOCK_ROUNDS):
        database.run("DELETE FROM QXBWEBSOLICITACAOTRAVA;\n")
        answers = at_once(ports * COPIES, "/solicitacoes/ferias", token,
                          [body] * len(ports) * COPIES)
        slowest = max([slowest] + [seconds for _, _, seconds in answers])
        for status, text, seconds in answers:
            check(status == 400 and json.loads(text) == message and seconds < CYCLE_SECONDS,
                  f"refused after the lock, round {index + 1}: {status} after {seconds:.1f} s: "
                  f"{text[:300]!r}")
    print(f"refused after the lock, no lock row: {LOCK_ROUNDS} rounds of {COPIES} copies to each "
          f"of {len(ports)} hosts, "
          f"slowest answer {slowest:.2f} s", flush=True)


def vacation_rows(database, bodies):
    """How many vacation requests of worker 000103 are stored with each body's start."""
    sql = "SET HEADING OFF;\n" + "".join(
        f"SELECT '{body['gozoini']}', COUNT(*) FROM QXBWEBSOLICITACAOFERIAS WHERE EMPRESA = "
        f"'{EMPRESA}' AND REGISTRO = '000103' AND GOZOINI = '{body['gozoini']}';\n"
        for body in bodies)
    words = [line.split() for line in database.run(sql).splitlines()]
    return {word[0]: int(word[1]) for word in words if len(word) == 2}


def raw_get(port, path, token):
    """Status of a GET, and the moment its answer was in."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
        sock.sendall((f"GET /api/qxb{path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                      f"Authorization: Bearer {token}\r\nConnection: close\r\n\r\n").encode())
        status, _ = read_answer(sock)
        return status, time.monotonic()


def warm(ports, token, count, seconds=120):
    """Each host's pool made to hold `count` attachments before the checks: with a tight bound,
    attaching many at once may outlast it on a busy machine, which is no part of what the checks
    look at. A read that failed so is asked again, for up to `seconds` by the clock."""
    until = time.monotonic() + seconds
    statuses = []

    def read(port):
        status = 0
        while status != 200 and time.monotonic() < until:
            try:
                status = raw_get(port, "/bancos", token)[0]
            except OSError:
                status = 0
        statuses.append(status)
    threads = [threading.Thread(target=read, args=(port,)) for port in ports for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    check(all(status == 200 for status in statuses), f"the hosts do not answer: {statuses}")


def mail_out(mails, seconds=30):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if os.path.exists(mails) and os.path.getsize(mails) > 0:
            return True
        time.sleep(0.002)
    return False


def one_worker_flood(port, token, database, mails):
    """More copies of one worker's request than the host has database places, while the first
    one's mail is slow: the copies waiting for it hold no place, so other workers' reads are
    answered while it is still out."""
    body = gozo("000103", 20)
    copies = [None] * 3 * CONNECTIONS

    def send(index):
        answer = at_once([port], "/solicitacoes/ferias", token, [body])[0]
        copies[index] = (answer[0], answer[1], time.monotonic())
    threads = [threading.Thread(target=send, args=(i,)) for i in range(len(copies))]
    for thread in threads:
        thread.start()
    check(mail_out(mails), "flood: no mail went out")
    reads = [None] * 2 * CONNECTIONS

    def read(index):
        reads[index] = raw_get(port, f"/trabalhadores/{EMPRESA}/000101", token)
    readers = [threading.Thread(target=read, args=(i,)) for i in range(len(reads))]
    for thread in readers:
        thread.start()
    for thread in readers + threads:
        thread.join(60)
    stored = [c for c in copies if c and c[0] == 201]
    print(f"flood: {len(copies)} copies answered {sorted(c[0] for c in copies if c)}; reads "
          f"{[r[0] for r in reads if r]}", flush=True)
    check(len(stored) == 1, f"flood: {len(stored)} copies stored")
    for answer in reads:
        check(answer is not None and answer[0] == 200 and stored and answer[1] < stored[0][2],
              f"flood: a read answered {answer} after the first copy's answer")
    database.run("DELETE FROM QXBWEBSOLICITACAOFERIAS;\n")
    os.truncate(mails, 0)


def host_attachments(database, pid):
    """The ids of the attachments the process `pid` holds on the database."""
    out = database.run("SET HEADING OFF;\nSELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS WHERE "
                       f"MON$REMOTE_PID = {pid};\n")
    return {int(word) for word in out.split()}


def row_held(database, where):
    """Whether a write of the lock row `where` names, in a transaction that does not wait, meets
    another transaction holding it."""
    script = (f"CONNECT '{database.server}:{database.path}';\nSET AUTODDL OFF;\n"
              "SET TRANSACTION READ COMMITTED RECORD_VERSION NO WAIT;\n"
              f"UPDATE QXBWEBSOLICITACAOTRAVA SET TABELA = TABELA WHERE {where};\nROLLBACK;\n")
    done = subprocess.run([database.isql, "-q", "-b", "-m"], input=script.encode(),
                          env=database.env, capture_output=True, timeout=60)
    return done.returncode != 0 and b"concurrent" in done.stdout + done.stderr


def lock_row_held(port, token, database, host_pid):
    """Another attachment holds worker 000103's vacation lock row (an uncommitted update) longer
    than the bound while a vacation request of the worker is filed."""
    where = "TABELA = 'QXBWEBSOLICITACAOFERIAS' AND EMPRESA = '001' AND REGISTRO = '000103'"
    database.run("UPDATE OR INSERT INTO QXBWEBSOLICITACAOTRAVA (TABELA, EMPRESA, REGISTRO) VALUES "
                 "('QXBWEBSOLICITACAOFERIAS', '001', '000103') "
                 "MATCHING (TABELA, EMPRESA, REGISTRO);\n")
    body = gozo("000103", 9)
    before = host_attachments(database, host_pid)
    holder = subprocess.Popen([database.isql, "-q", "-m"], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=database.env)
    answer = (0, b"not sent", 0.0)
    try:
        holder.stdin.write(f"CONNECT '{database.server}:{database.path}';\nSET AUTODDL OFF;\n"
                           f"UPDATE QXBWEBSOLICITACAOTRAVA SET TABELA = TABELA WHERE {where};\n"
                           .encode())
        holder.stdin.flush()
        until = time.monotonic() + 30
        while not row_held(database, where) and time.monotonic() < until:
            time.sleep(0.1)
        check(row_held(database, where), "held lock row: the holder did not take the row")
        answer = at_once([port], "/solicitacoes/ferias", token, [body])[0]
        after = host_attachments(database, host_pid)
    finally:
        try:
            holder.stdin.write(b"ROLLBACK;\nEXIT;\n")
            holder.stdin.close()
        except OSError:
            pass
        try:
            holder.wait(30)
        except subprocess.TimeoutExpired:
            holder.kill()
    status, text, seconds = answer
    print(f"held lock row: {status} after {seconds:.1f} s", flush=True)
    check(status == 503 and json.loads(text) == TURN_NOT_COME and seconds <= BOUND_MS / 1000 + 1,
          f"held lock row: {status} after {seconds:.1f} s: {text[:300]!r}")
    check(before and before <= after,
          f"held lock row: the host's attachments {sorted(before)} before, {sorted(after)} after")
    check(vacation_rows(database, [body]).get(body["gozoini"]) == 0,
          "held lock row: the refused request was stored")
    status, text, _ = at_once([port], "/solicitacoes/ferias", token, [body])[0]
    check(status == 201 and vacation_rows(database, [body]).get(body["gozoini"]) == 1,
          f"held lock row, then ended: {status}: {text[:300]!r}")
    database.run("DELETE FROM QXBWEBSOLICITACAOFERIAS;\n")


def one_worker_frozen(port, token, database, mails):
    """One worker's vacation requests (each of another month) sent at once; the server is frozen
    while the first one's mail is out, so that one's commit is what the server leaves unanswered,
    and the others are waiting for it."""
    server_pid = int(open(os.path.join(os.environ["QXB_FBSERVER_DIR"], "pid")).read())
    bodies = [gozo("000103", index) for index in range(6)]
    # The same writes once before, so that the host has an attachment for each of them: an
    # attach that the freeze catches half done is not bounded (README "Hung dependencies").
    warm = [threading.Thread(target=at_once, args=([port], "/solicitacoes/ferias", token, [b]))
            for b in bodies]
    for thread in warm:
        thread.start()
    for thread in warm:
        thread.join(60)
    database.run("DELETE FROM QXBWEBSOLICITACAOFERIAS;\n")
    os.truncate(mails, 0)
    answers = [None] * len(bodies)
    sent = time.monotonic()
    frozen = None

    def send(index):
        answers[index] = at_once([port], "/solicitacoes/ferias", token, [bodies[index]])[0]

    threads = [threading.Thread(target=send, args=(i,)) for i in range(len(bodies))]
    for thread in threads:
        thread.start()
    try:
        if mail_out(mails):
            time.sleep(FREEZE_AFTER_MAIL)
            os.kill(server_pid, signal.SIGSTOP)
            frozen = time.monotonic()
        check(frozen is not None, "frozen: no mail went out")
        for thread in threads:
            thread.join(60)
    finally:
        os.kill(server_pid, signal.SIGCONT)
    thawed = time.monotonic()
    frozen = frozen or thawed
    bound = BOUND_MS / 1000
    cut = [a for a in answers if a[0] == 500 and b"may still have been stored" in a[1]]
    print("frozen: " + ", ".join(f"{a[0]} after {sent + a[2] - frozen:+.1f} s" for a in answers) +
          f" from the freeze; thawed {thawed - frozen:.1f} s after it", flush=True)
    for status, text, seconds in answers:
        ended = sent + seconds - frozen
        check(ended <= bound + 1, f"frozen: {status} {ended:.1f} s after the freeze: {text[:300]!r}")
    check(len(cut) == 1 and f"within {BOUND_MS} ms".encode() in cut[0][1],
          f"frozen: one cut commit answered 500 saying it may be stored, got {answers}")
    # The commit in the server's socket runs at the thaw; whatever it did, a 201 is stored.
    time.sleep(1)
    counts = vacation_rows(database, bodies)
    for body, (status, text, _) in zip(bodies, answers):
        if status == 201:
            check(counts.get(body["gozoini"]) == 1, f"frozen: a 201 stored "
                  f"{counts.get(body['gozoini'])} times: {text[:200]!r}")
    # Thawed, the same worker's writes are served in turn, each stored once.
    database.run("DELETE FROM QXBWEBSOLICITACAOFERIAS;\n")
    bodies = [gozo("000103", index) for index in range(6, 8)]
    answers = []
    threads = [threading.Thread(target=lambda b=b: answers.append(
        (b, at_once([port], "/solicitacoes/ferias", token, [b])[0]))) for b in bodies]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    # The second waits for the first's mail; on a slow machine that may outlast the bound, and the
    # wait is then refused as one whose turn did not come.
    counts = vacation_rows(database, bodies)
    check(any(status == 201 for _, (status, _, _) in answers), f"thawed: none stored: {answers}")
    for body, (status, text, _) in answers:
        stored = counts.get(body["gozoini"])
        check((status == 201 and stored == 1) or
              (status == 503 and json.loads(text) == TURN_NOT_COME and stored == 0),
              f"thawed: {status} stored {stored} times: {text[:200]!r}")


def main():
    if not os.environ.get("QXB_FBSERVER_PORT"):
        print("no test server: run tests/fbserver/start.sh and source its env file")
        sys.exit(SKIPPED)
    work = tempfile.mkdtemp(prefix="qxb-several-hosts.")
    database = Database(os.path.join(os.path.dirname(os.environ["QXB_FBSERVER_DB_QXB"]),
                                     f"several-hosts-{os.getpid()}.fdb"))
    processes = []
    try:
        database.create()
        tokens = os.path.join(work, "tokens.txt")
        open(tokens, "w").close()
        token_file = os.path.join(work, "token.txt")
        mails = os.path.join(work, "mails.jsonl")
        slow_mails = ["--mails", mails, "--delay", f"emails={MAIL_DELAY_MS}"] if FROZEN else []
        siblings, line = start([SIBLINGS, "--bind", "127.0.0.1", "--port", "0", "--tokens",
                                tokens, "--demo-token-file", token_file, *slow_mails],
                               os.path.join(work, "siblings.out"))
        processes.append(siblings)
        siblings_url = line.split("listening on ")[1]
        with open(token_file) as f:
            token = f.read().strip()
        extra = {"timeoutComandoBanco": BOUND_MS, "conexoesQxb": CONNECTIONS} if FROZEN else {}
        ports = []
        for name in "abc"[:HOSTS]:
            root = os.path.join(work, name)
            install(root, siblings_url, database.path, **extra)
            host, line = start([SERVER, "--module", os.path.join(root, "bin", "qxb.so"),
                                "--port", "0", "--threads", "32" if FROZEN else "8"],
                               os.path.join(root, "server.out"))
            processes.append(host)
            ports.append(int(line.split("listening on ")[1].split(" ")[0].rsplit(":", 1)[1]))
        if FROZEN:
            warm(ports, token, CONNECTIONS)
            one_worker_flood(ports[0], token, database, mails)
            lock_row_held(ports[0], token, database, processes[1].pid)
            one_worker_frozen(ports[0], token, database, mails)
        else:
            race(ports, token, database)
            refused_after_lock(ports, token, database)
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
