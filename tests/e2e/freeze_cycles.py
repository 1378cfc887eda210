"""qxb-server with the module while its Firebird server freezes and thaws again and again.

usage: freeze_cycles.py SERVER MODULE SIBLINGS REPO [--cycles N] [--frozen S] [--thawed S]

Needs the private Firebird server of tests/fbserver (its env file sourced); without it, it exits
with status 77 (skipped). The host runs with a bound of 2 s on each call to the database
("timeoutComandoBanco") and 32 keep-alive clients read a few routes while the server is stopped
with SIGSTOP and continued with SIGCONT, N times (default 5 cycles of 5 s frozen, 4 s thawed).
It checks that
  - every request ends within 20 s of the last thaw (none is left inside the client library,
    waiting on a link the watchdog cut or on a descriptor that another connection owns now);
  - every error came within the bound plus 1 s, also for a request that first waited for a
    database place;
  - the host holds no more database links than its settings allow (the pools' concurrency, set
    here, not the machine's default), and then 64 requests at once all answer 200 (no worker and
    no database place was lost);
  - SIGTERM ends the host within its stop bound.
"""
import concurrent.futures
import http.client
import os
import signal
import sys
import tempfile
import threading
import time

import hardening
from hardening import Install, call, check, settled

BOUND_MS = 2000
CLIENTS = 32
# The requests of the process on each database at once, set rather than left to the machine's
# default (twice its processors): the routes read the payroll database, a request holding one
# attachment of it, and the module opens the other two at load. So the host's links to the server
# are at most their sum, however busy the machine is and however far the pools have grown.
CONCURRENCY = {"conexoesQxb": 8, "conexoesPzx": 2, "conexoesFluxo": 2}
LINKS_ALLOWED = sum(CONCURRENCY.values())
ROUTES = ["/bancos", "/trabalhadores/001/000101", "/tipo/ocorrencia", "/solicitacoes/ferias"]
# Every request in flight must have ended this long after the last thaw.
SETTLE = 20
NO_ANSWER = "No answer from the database server"
# What the README gives the host to stop with no request inside: the idle attachments' closing,
# each within the bound, and a margin.
STOP_BOUND = BOUND_MS / 1000 + 5


def option(name, default):
    args = sys.argv[5:]
    return float(args[args.index(name) + 1]) if name in args else default


class Client(threading.Thread):
    """One keep-alive connection asking the routes in turn until told to stop; records when each
    request started and ended, its status and whether it failed for want of an answer."""

    def __init__(self, address, token, index):
        super().__init__(daemon=True)
        self.address, self.token, self.index = address, token, index
        self.stopping = threading.Event()
        self.results = []
        self.started_at = None  # of the request in flight

    def run(self):
        connection = None
        n = self.index
        while not self.stopping.is_set():
            if connection is None:
                connection = http.client.HTTPConnection(*self.address, timeout=400)
            path = "/api/qxb" + ROUTES[n % len(ROUTES)]
            n += 1
            self.started_at = time.monotonic()
            try:
                connection.request("GET", path, headers={"Authorization": "Bearer " + self.token})
                answer = connection.getresponse()
                body = answer.read()
                status = answer.status
                if answer.will_close:
                    connection.close()
                    connection = None
            except (OSError, http.client.HTTPException) as error:
                status, body = 0, str(error).encode()
                connection.close()
                connection = None
            ended = time.monotonic()
            self.results.append((self.started_at, ended, status, NO_ANSWER.encode() in body))
            self.started_at = None
        if connection is not None:
            connection.close()


def database_links(pid):
    """The host's TCP connections to the Firebird server's port."""
    port = int(os.environ["QXB_FBSERVER_PORT"])
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            next(f)
            for line in f:
                fields = line.split()
                remote_port = int(fields[2].rsplit(":", 1)[1], 16)
                if remote_port == port and fields[3] == "01" and fields[9] in inodes:
                    count += 1
    return count


def start_server(install):
    process, line = install.start(
        [hardening.SERVER, "--module", os.path.join(install.root, "bin", "qxb.so"),
         "--port", "0", "--threads", "64"], "server.out", "listening on")
    host, port = line.split("listening on ")[1].split(" ")[0].rsplit(":", 1)
    return process, (host, int(port))


def main():
    if not all(name in os.environ for name in ("QXB_FBSERVER_HOST", "QXB_FBSERVER_DIR")):
        print("SKIP: no test server: run tests/fbserver/start.sh and source its env file")
        sys.exit(hardening.SKIPPED)
    hardening.FBSERVER = True
    cycles = int(option("--cycles", 5))
    frozen, thawed = option("--frozen", 5), option("--thawed", 4)
    server_pid = int(open(os.path.join(os.environ["QXB_FBSERVER_DIR"], "pid")).read())
    root = tempfile.mkdtemp(prefix="qxb-freeze-")
    install = Install(root)
    clients = []
    try:
        siblings_url, token = install.siblings()
        install.setup(siblings_url, timeoutComandoBanco=BOUND_MS, **CONCURRENCY)
        server, address = start_server(install)
        base = f"http://{address[0]}:{address[1]}/api/qxb"
        check(settled(base, "/bancos", token) == 200, "the database does not answer")
        clients = [Client(address, token, i) for i in range(CLIENTS)]
        for client in clients:
            client.start()
        time.sleep(thawed)
        links_before = database_links(server.pid)
        for cycle in range(cycles):
            os.kill(server_pid, signal.SIGSTOP)
            try:
                time.sleep(frozen)
            finally:
                os.kill(server_pid, signal.SIGCONT)
            print(f"cycle {cycle + 1}: {sum(len(c.results) for c in clients)} answers so far",
                  flush=True)
            time.sleep(thawed)
        last_thaw = time.monotonic() - thawed
        for client in clients:
            client.stopping.set()
        for client in clients:
            client.join(max(0.0, last_thaw + SETTLE - time.monotonic()))
        stuck = [c for c in clients if c.is_alive()]
        for client in stuck:
            since = client.started_at
            check(False, f"client {client.index}: a request asked "
                  f"{time.monotonic() - since:.0f} s ago is not answered" if since else
                  f"client {client.index} does not end")
        results = [r for c in clients for r in c.results]
        statuses = {}
        for _, _, status, _ in results:
            statuses[status] = statuses.get(status, 0) + 1
        cut = [end - start for start, end, _, no_answer in results if no_answer]
        failed = [end - start for start, end, status, _ in results if status == 500]
        print(f"{len(results)} answers by status {statuses}; {len(cut)} cut for want of an "
              f"answer, the slowest after {max(cut, default=0):.1f} s; the slowest error after "
              f"{max(failed, default=0):.1f} s", flush=True)
        check(0 not in statuses, f"requests without an answer (connection lost): {statuses}")
        check(cut, "no request was cut: the freezes did not reach the database calls")
        # An error comes within the bound plus 1 s (and the host's own scheduling), however the
        # request's time was spent: in a call that was cut, or waiting for a database place (held
        # by calls about to be cut) and then attaching, for at least the client's second.
        check(max(failed, default=0) < BOUND_MS / 1000 + 1.5,
              f"an error after {max(failed, default=0):.1f} s, for a bound of {BOUND_MS} ms")
        if not stuck:
            after_the_freezes(install, server, base, token, links_before)
    finally:
        os.kill(server_pid, signal.SIGCONT)
        for client in clients:
            client.stopping.set()
        install.kill_all()
    install.verdict()


def after_the_freezes(install, server, base, token, links_before):
    """No database link, worker or place was lost, and the host stops within its bound."""
    links_after = database_links(server.pid)
    print(f"database links: {links_before} before the freezes, {links_after} after, "
          f"{LINKS_ALLOWED} allowed by the settings", flush=True)
    check(links_after <= LINKS_ALLOWED,
          f"database links: {links_after} after the freezes, for {LINKS_ALLOWED} allowed by "
          f"the settings {CONCURRENCY}")
    with concurrent.futures.ThreadPoolExecutor(64) as pool:
        burst = list(pool.map(lambda i: call(base, ROUTES[2 * (i % 2)], token, timeout=60),
                              range(64)))
    burst_statuses = [status for status, _, _, _ in burst]
    print(f"64 requests at once after the thaw: {sorted(set(burst_statuses))}, slowest "
          f"{max(r[3] for r in burst):.1f} s", flush=True)
    check(all(status == 200 for status in burst_statuses),
          f"64 requests at once after the thaw: {burst_statuses}")
    install.stop_within(server, STOP_BOUND)


if __name__ == "__main__":
    main()
