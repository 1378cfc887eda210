"""qxb-server with the module, attacked as a hostile client would and with its dependencies hung.

usage: hardening.py SERVER MODULE SIBLINGS REPO [--fbserver]

Lays out an install tree in a scratch folder, starts the stand-in sibling services and qxb-server
(8 workers) on free loopback ports and checks that
  - a forged access-log line stays one escaped line;
  - log downloads are streamed: the server's memory stays flat while 100 MB files go out;
  - 64 clients reading a 256 MB log slowly hold no worker: ping and another route keep answering;
  - a cross-origin text/plain POST is refused before it runs and stores nothing;
  - a connection test without a token is refused and dials nothing; with one, a test to a peer
    that never answers fails within its timeout, only a few run at once, and other requests are
    served meanwhile;
  - with the authentication service stalled, ping keeps answering at once and the requests that
    need the service end within the timeouts;
  - with the payroll database's server dropping the SYNs, the requests end within their bound plus
    1 s with an error, and the host stops within the bound while such requests are inside.
With --fbserver (the private Firebird server of tests/fbserver, its env file sourced) the payroll
database is on that server, and the same holds while the server is frozen with SIGSTOP; without
that environment it exits with status 77 (skipped); with a low "timeoutComandoBanco" the requests
inside the frozen server end at that bound with an error, and the route answers again once the
server is thawed.
Every wait is bounded; only loopback addresses are used.
"""
import concurrent.futures
import json
import shutil
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

SERVER, MODULE, SIBLINGS, REPO = sys.argv[1:5]
FBSERVER = "--fbserver" in sys.argv[5:]
# The exit status CTest reads as "skipped" (SKIP_RETURN_CODE), as the other tests over TCP skip
# when no private server was started and its env file sourced.
SKIPPED = 77
WORKERS = 8
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)


def wait_line(path, pattern, process, seconds=30):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        with open(path, errors="replace") as f:
            for line in f:
                if pattern in line:
                    return line.strip()
        if process.poll() is not None:
            break
        time.sleep(0.05)
    with open(path, errors="replace") as f:
        raise SystemExit(f"no '{pattern}' from {process.args[0]}: {f.read()}")


class Install:
    """The tree a deployment has: bin/qxb.so, files/setup.json, logs/, data/."""

    def __init__(self, root):
        self.root = root
        for folder in ("bin", "files", "logs", "data"):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        subprocess.run(["cp", MODULE, os.path.join(root, "bin", "qxb.so")], check=True)
        self.processes = []

    def setup(self, siblings_url, **extra):
        with open(os.path.join(REPO, "scripts", "demo", "setup.json")) as f:
            text = f.read().replace("@SIBLINGS@", siblings_url)
            setup = json.loads(text.replace("@DATA@", os.path.join(self.root, "data")))
        if FBSERVER:
            for target in ("Qxb", "Pzx", "Fluxo"):
                setup["servidor" + target] = os.environ["QXB_FBSERVER_HOST"]
                setup["porta" + target] = os.environ["QXB_FBSERVER_PORT"]
                setup["banco" + target] = os.environ["QXB_FBSERVER_DB_" + target.upper()]
        setup.update(extra)
        with open(os.path.join(self.root, "files", "setup.json"), "w") as f:
            json.dump(setup, f)

    def start(self, args, out_name, pattern):
        out = os.path.join(self.root, out_name)
        # The memory checks measure the server, not the sanitizer's store of freed blocks.
        env = dict(os.environ)
        if env.get("ASAN_OPTIONS"):
            env["ASAN_OPTIONS"] += ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64"
        process = subprocess.Popen(args, stdout=open(out, "w"), stderr=subprocess.STDOUT, env=env)
        self.processes.append(process)
        return process, wait_line(out, pattern, process)

    def siblings(self, *extra):
        tokens = os.path.join(self.root, "files", "tokens.txt")
        open(tokens, "a").close()
        token_file = os.path.join(self.root, "files", "token.txt")
        _, line = self.start([SIBLINGS, "--bind", "127.0.0.1", "--port", "0", "--tokens", tokens,
                              "--demo-token-file", token_file, *extra],
                             f"siblings{len(self.processes)}.out", "listening on")
        with open(token_file) as f:
            return line.split("listening on ")[1], f.read().strip()

    def server(self):
        process, line = self.start([SERVER, "--module", os.path.join(self.root, "bin", "qxb.so"),
                                    "--port", "0", "--threads", str(WORKERS)],
                                   f"server{len(self.processes)}.out", "listening on")
        address = line.split("listening on ")[1].split(" ")[0]
        base = "http://" + address + "/api/qxb"
        ping_floor[base] = statistics.median(ping_times(base, 15))
        return process, base

    def stop(self, process, patience=20):
        """SIGTERM, and SIGKILL after `patience` seconds."""
        process.terminate()
        try:
            process.wait(patience)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        self.processes.remove(process)

    def stop_all(self):
        for process in list(self.processes):
            self.stop(process)

    def stop_within(self, process, bound):
        """SIGTERM, and the check that the process ends within `bound` seconds."""
        stopping = time.monotonic()
        process.terminate()
        try:
            process.wait(bound)
        except subprocess.TimeoutExpired:
            check(False, f"the host has not stopped {bound} s after SIGTERM")
            return
        print(f"the host stopped {time.monotonic() - stopping:.1f} s after SIGTERM", flush=True)
        self.processes.remove(process)

    def kill_all(self):
        for process in list(self.processes):
            process.kill()
            process.wait()
        self.processes.clear()

    def verdict(self):
        """Exits 1 after a failed check, keeping the files; otherwise removes them."""
        if failures:
            print(f"{len(failures)} check(s) failed; the host's files are in {self.root}")
            sys.exit(1)
        shutil.rmtree(self.root, ignore_errors=True)
        print("PASS")


def call(base, path, token=None, method="GET", body=None, headers=None, timeout=60):
    request = urllib.request.Request(base + path, data=body, method=method)
    if token:
        request.add_header("Authorization", "Bearer " + token)
    for name, value in (headers or {}).items():
        request.add_header(name, value)
    started = time.monotonic()
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            status, got_headers, data = answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as error:
        status, got_headers, data = error.code, error.headers, error.read()
    return status, got_headers, data, time.monotonic() - started


def settled(base, path, token=None, seconds=120):
    """The status of `path` once it answers 200, asked again for up to `seconds` by the clock
    until it does. For the set-up of a check: with a tight bound on each database call, the first
    requests attach and prepare under it, which a busy machine may outlast; that is no part of the
    check that follows."""
    until = time.monotonic() + seconds
    while True:
        status = call(base, path, token)[0]
        if status == 200 or time.monotonic() >= until:
            return status
        time.sleep(0.2)


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def ping_times(base, count=7):
    return [call(base, "/ping", timeout=10)[3] for _ in range(count)]


# Ping's median on each idle host, measured as it starts. The limits on answer times below are
# those of a quiet machine, on which that median is below QUIET_PING; on a busy one they grow in
# proportion: a ratio against a floor measured in the same run, never a figure of this machine.
QUIET_PING = 0.01
ping_floor = {}


def limit(base, seconds):
    """`seconds`, a limit on an answer's time on a quiet machine, for this run's machine."""
    return seconds * max(1.0, ping_floor.get(base, 0.0) / QUIET_PING)


def check_pings(base, what):
    times = ping_times(base)
    print(f"{what}: ping ms " + " ".join(f"{t * 1000:.1f}" for t in times) +
          f" (idle median {ping_floor.get(base, 0.0) * 1000:.1f})", flush=True)
    check(statistics.median(times) < limit(base, 0.1),
          f"{what}: ping median {statistics.median(times):.3f} s")
    check(max(times) < limit(base, 1.0), f"{what}: slowest ping {max(times):.3f} s")


def forged_log_line(install, base):
    address = urllib.parse.urlsplit(base).netloc.split(":")
    forged = '/api/qxb/ping%0a6.6.6.6%20[01/01/2026%2000:00:00]%20x%20%22GET%20/admin%22%20200%201'
    with socket.create_connection((address[0], int(address[1])), timeout=10) as s:
        s.sendall(f"GET {forged} HTTP/1.1\r\nHost: x\r\nUser-Agent: a\tb\r\n"
                  "Connection: close\r\n\r\n".encode())
        while s.recv(4096):
            pass
    log = os.path.join(install.root, "bin", "logs", time.strftime("access_qxb_%Y-%m-%d.log"))
    until, lines = time.monotonic() + 10, []
    while time.monotonic() < until:
        if os.path.exists(log):
            with open(log, "rb") as f:
                lines = [line for line in f.read().split(b"\n") if b"6.6.6.6" in line]
            if lines:
                break
        time.sleep(0.05)
    check(len(lines) == 1 and lines[0].startswith(b"127.0.0.1 ["), f"forged log lines: {lines}")
    check(lines and b"/ping\\n6.6.6.6" in lines[0] and b'\\"GET /admin\\"' in lines[0],
          f"forged request not escaped: {lines}")


def streamed_downloads(install, base, token, server_pid):
    logs = os.path.join(install.root, "bin", "logs")
    size = 100 * 1000 * 1000
    names = [f"big{i}.log" for i in range(4)]
    for name in names:
        with open(os.path.join(logs, name), "wb") as f:
            f.truncate(size)
    listing = json.loads(call(base, "/log", token)[2])
    wanted = [entry["path"] + entry["name"] for entry in listing if entry["name"] in names]
    check(len(wanted) == len(names), f"listing: {listing}")
    before = resident_bytes(server_pid)
    peak = [before]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], resident_bytes(server_pid))
            time.sleep(0.02)

    def download(path):
        request = urllib.request.Request(base + "/log?file=" + urllib.parse.quote(path),
                                         headers={"Authorization": "Bearer " + token})
        total = 0
        with urllib.request.urlopen(request, timeout=300) as answer:
            length = int(answer.headers["Content-Length"])
            while True:
                piece = answer.read(1 << 20)
                if not piece:
                    break
                total += len(piece)
        return length, total

    sampler = threading.Thread(target=sample)
    sampler.start()
    with concurrent.futures.ThreadPoolExecutor(len(wanted)) as pool:
        results = list(pool.map(download, wanted))
    done.set()
    sampler.join()
    grown = (peak[0] - before) / (1 << 20)
    print(f"4 x 100 MB log downloads: server grew by {grown:.1f} MiB at most", flush=True)
    check(all(r == (size, size) for r in results), f"downloads: {results}")
    check(grown < 48, f"the server grew by {grown:.1f} MiB while streaming logs")
    for name in names:
        os.remove(os.path.join(logs, name))


def timed_call(base, path, token=None):
    """(status, seconds); a request that gets no answer in 10 s counts as status 0."""
    started = time.monotonic()
    try:
        return call(base, path, token, timeout=10)[0], time.monotonic() - started
    except OSError:
        return 0, time.monotonic() - started


def slow_log_readers(install, base, token, server_pid, readers=64, seconds=6, rate=50_000):
    """`readers` clients (eight times the workers) download a 256 MB log at `rate` bytes/s each;
    meanwhile ping and the bank list must keep answering."""
    path = os.path.join(install.root, "bin", "logs", "slow.log")
    with open(path, "wb") as f:
        f.truncate(256 << 20)
    address = urllib.parse.urlsplit(base)
    host, port = address.hostname, address.port
    request = (f"GET {address.path}/log?file={urllib.parse.quote(path)} HTTP/1.1\r\n"
               f"Host: {host}\r\nAuthorization: Bearer {token}\r\n\r\n").encode()
    until = time.monotonic() + seconds
    received = [0] * readers
    heads = [b""] * readers

    def read_slowly(index):
        with socket.socket() as s:
            # A small window, so that the server waits on this reader instead of the loopback
            # taking the whole file into its buffers.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
            s.settimeout(10)
            s.connect((host, port))
            s.sendall(request)
            tick = 0.1
            while time.monotonic() < until:
                piece = s.recv(int(rate * tick))
                if not piece:
                    break
                if not heads[index]:
                    heads[index] = piece[:16]
                received[index] += len(piece)
                time.sleep(tick)

    before = resident_bytes(server_pid)
    peak = before
    pings, others = [], []
    with concurrent.futures.ThreadPoolExecutor(readers) as pool:
        reading = [pool.submit(read_slowly, i) for i in range(readers)]
        time.sleep(1)
        while time.monotonic() < until - 0.5:
            pings.append(timed_call(base, "/ping"))
            if len(pings) % 10 == 1:
                others.append(timed_call(base, "/bancos", token))
            peak = max(peak, resident_bytes(server_pid))
            time.sleep(0.05)
        for future in reading:
            future.exception()
    os.remove(path)
    slowest_ping = max(t for _, t in pings)
    slowest_other = max(t for _, t in others)
    rates = sorted(r / seconds / 1000 for r in received)
    grown = (peak - before) / (1 << 20)
    print(f"{readers} clients reading a 256 MB log at {rate // 1000} KB/s for {seconds} s: "
          f"slowest of {len(pings)} pings {slowest_ping * 1000:.1f} ms, slowest of "
          f"{len(others)} bank lists {slowest_other * 1000:.1f} ms, readers got "
          f"{rates[0]:.0f} to {rates[-1]:.0f} KB/s, server grew by {grown:.1f} MiB", flush=True)
    check(all(status == 200 for status, _ in pings + others),
          f"slow log readers: answers {sorted({status for status, _ in pings + others})}")
    check(slowest_ping < limit(base, 0.25), f"slow log readers: slowest ping {slowest_ping:.3f} s")
    check(all(head.startswith(b"HTTP/1.1 200 ") for head in heads),
          f"slow log readers: answers began {sorted(set(heads))}")
    check(rates[0] > rate / 1000 / 4, f"slow log readers: the slowest got {rates[0]:.0f} KB/s")
    check(grown < 48, f"the server grew by {grown:.1f} MiB while slow readers took a log")


def cross_origin_writes(base, token):
    listed = lambda: json.loads(call(base, "/tipo/ocorrencia", token)[2])
    before = listed()
    cookie = "_token=" + urllib.parse.quote(json.dumps({"access_key": token}))
    page = {"Origin": "http://evil.example", "Content-Type": "text/plain", "Cookie": cookie}
    status, _, body, _ = call(base, "/tipo/ocorrencia", method="POST",
                              body=json.dumps({"id": 99, "nome": "forjado"}).encode(),
                              headers=page)
    check(status == 403 and json.loads(body) == {"error": "Origem não permitida"},
          f"cross-origin POST: {status} {body[:200]!r}")
    status, _, body, _ = call(base, "/test/connection", method="POST",
                              body=b'{"server": "127.0.0.1", "port": 1, "database": "x"}',
                              headers=page)
    check(status == 403, f"cross-origin connection test: {status} {body[:200]!r}")
    check(listed() == before, "the cross-origin POST stored a record")
    _, headers, _, _ = call(base, "/bancos", token, headers={"Origin": "http://localhost:4200"})
    check(headers.get("Vary") == "Origin" and
          headers.get("Access-Control-Allow-Origin") == "http://localhost:4200",
          f"CORS answer headers: {dict(headers)}")


class SilentPeer:
    """Takes connections and never answers."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.held = []
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:
                return


def connection_tests(base, token):
    peer = SilentPeer()
    body = json.dumps({"server": "127.0.0.1", "port": peer.port, "database": "/x.fdb"}).encode()
    status, _, answer, _ = call(base, "/test/connection", method="POST", body=body,
                                headers={"Content-Type": "application/json"})
    time.sleep(0.2)
    check(status == 401 and not peer.held,
          f"anonymous connection test: {status} {answer[:200]!r}, {len(peer.held)} dialled")
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        tests = [pool.submit(call, base, "/test/connection", token, "POST", body,
                             {"Content-Type": "application/json"}, 60) for _ in range(6)]
        time.sleep(0.5)
        check_pings(base, "connection tests waiting on a silent peer")
        results = [test.result() for test in tests]
    statuses = sorted(r[0] for r in results)
    slowest = max(r[3] for r in results)
    print(f"6 connection tests to a silent peer: {statuses}, slowest {slowest:.1f} s", flush=True)
    check(statuses == [500, 500, 500, 500, 503, 503], f"connection test statuses {statuses}")
    check(slowest < 20, f"a connection test took {slowest:.1f} s")


def hung_dependency(base, token, what, need_path, during):
    """Loads `need_path` (which needs the hung dependency) from more clients than there are
    workers, checks ping while they hang and that each of them ends in bounded time."""
    with concurrent.futures.ThreadPoolExecutor(3 * WORKERS) as pool:
        started = time.monotonic()
        load = [pool.submit(call, base, need_path, token, timeout=120) for _ in range(3 * WORKERS)]
        time.sleep(1.5)
        check_pings(base, what)
        late = call(base, need_path, token, timeout=120)
        check(late[0] == 503 and late[3] < limit(base, 1.0),
              f"{what}: a request past the share answered {late[0]} after {late[3]:.2f} s")
        if during:
            during()
        results = [f.result() for f in load]
    statuses = {}
    for status, _, _, _ in results:
        statuses[status] = statuses.get(status, 0) + 1
    slowest = max(r[3] for r in results)
    print(f"{what}: {3 * WORKERS} requests of {need_path}: {statuses}, "
          f"slowest {slowest:.1f} s, all in {time.monotonic() - started:.1f} s", flush=True)
    check(statuses.get(503, 0) > 0, f"{what}: nothing was turned away: {statuses}")
    return results


def main():
    if FBSERVER and not all(name in os.environ
                            for name in ("QXB_FBSERVER_HOST", "QXB_FBSERVER_DIR")):
        print("SKIP: no test server: run tests/fbserver/start.sh and source its env file")
        sys.exit(SKIPPED)
    root = tempfile.mkdtemp(prefix="qxb-hardening-")
    install = Install(root)
    try:
        if not FBSERVER:
            subprocess.run([os.path.join(REPO, "db", "demo", "create-demo.sh"),
                            os.path.join(root, "data")], check=True, stdout=subprocess.DEVNULL)
        siblings_url, token = install.siblings()
        install.setup(siblings_url, timeoutConexaoBanco=2000, timeoutHttp=3000)
        server, base = install.server()
        check(call(base, "/bancos", token)[0] == 200, "the payroll database does not answer")
        if FBSERVER:
            frozen_database(install, base, token)
            bounded_database_calls(install)
        else:
            forged_log_line(install, base)
            streamed_downloads(install, base, token, server.pid)
            slow_log_readers(install, base, token, server.pid)
            cross_origin_writes(base, token)
            connection_tests(base, token)
            stalled_authentication(install)
            unanswered_database(install)
    finally:
        install.stop_all()
        subprocess.run(["rm", "-rf", root])
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("PASS")


def stalled_authentication(install):
    for process in list(install.processes):
        install.stop(process)
    siblings_url, token = install.siblings("--stall", "authorize", "--stall-seconds", "30")
    install.setup(siblings_url, timeoutHttp=3000)
    _, base = install.server()
    results = hung_dependency(base, token, "authentication stalled", "/bancos", None)
    # Those inside the share end at the call's timeout with its message; the rest at once.
    for status, _, body, elapsed in results:
        check(status in (500, 503) and elapsed < 20, f"stalled auth: {status} after {elapsed:.1f} s")
        if status == 500:
            check("timed out" in json.loads(body)["error"], f"stalled auth answer {body[:200]!r}")


def unanswered_database(install, bound_ms=2000):
    """With the payroll database's server dropping the SYNs (a local port whose queue of
    connections not yet accepted is full, so the kernel drops every further SYN), the requests
    that attach to it end within the bound plus 1 s with an error, not after the kernel's two
    minutes of SYN retries, and the host stops within the bound while such requests are inside."""
    for process in list(install.processes):
        install.stop(process)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    filler = socket.create_connection(listener.getsockname())
    try:
        siblings_url, token = install.siblings()
        install.setup(siblings_url, timeoutComandoBanco=bound_ms, servidorQxb="127.0.0.1",
                      portaQxb=str(listener.getsockname()[1]))
        server, base = install.server()
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = [f.result() for f in
                       [pool.submit(call, base, "/bancos", token, timeout=180) for _ in range(4)]]
        print("SYNs dropped: " +
              ", ".join(f"{status} after {elapsed:.1f} s" for status, _, _, elapsed in results) +
              f"; first answer {results[0][2][:300]!r}", flush=True)
        for status, _, body, elapsed in results:
            check(status == 500 and elapsed < bound_ms / 1000 + 1,
                  f"SYNs dropped: {status} after {elapsed:.1f} s: {body[:200]!r}")
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            inside = [pool.submit(call, base, "/bancos", token, timeout=180) for _ in range(4)]
            time.sleep(0.5)
            install.stop_within(server, bound_ms / 1000 + 6)
            for f in inside:
                f.exception()  # answered or cut off: either way it has ended
    finally:
        filler.close()
        listener.close()


def frozen_database(install, base, token):
    server_pid = int(open(os.path.join(os.environ["QXB_FBSERVER_DIR"], "pid")).read())
    frozen = time.monotonic()
    os.kill(server_pid, signal.SIGSTOP)
    try:
        def thaw_later():
            time.sleep(max(0.0, 6 - (time.monotonic() - frozen)))
            os.kill(server_pid, signal.SIGCONT)
        results = hung_dependency(base, token, "database frozen", "/bancos", thaw_later)
    finally:
        os.kill(server_pid, signal.SIGCONT)
    for status, _, _, elapsed in results:
        check(status in (200, 503) and elapsed < 30, f"frozen database: {status} after {elapsed:.1f} s")
    check(call(base, "/bancos", token)[0] == 200, "the database does not answer after the thaw")



# What a busy machine may add to a documented bound: the scheduling of the host's threads, and its
# start and exit (the sanitizer build's leak check at exit takes seconds). The server stays frozen
# well past a bound with it, so that a check of the bound still tells an end at the bound from one
# at the thaw.
BUSY_MARGIN = 20


def bounded_database_calls(install, bound_ms=2000, frozen_for=3 * BUSY_MARGIN):
    """With a low bound on each call to the database, requests inside a frozen server (one on a
    kept attachment, the others attaching) end at that bound with an error, long before the thaw;
    ping keeps answering meanwhile, after the thaw the route answers again, and the host stops
    within its documented bound while a request is inside the frozen server: the request's own
    bound (the call's, and 1 s for a place), then the module's shutdown within the call's bound
    (docs/limits.md)."""
    answered_within = bound_ms / 1000 + 1
    stopped_within = answered_within + bound_ms / 1000
    for process in list(install.processes):
        install.stop(process)
    siblings_url, token = install.siblings()
    install.setup(siblings_url, timeoutComandoBanco=bound_ms)
    server, base = install.server()
    check(settled(base, "/bancos", token) == 200, "bounded calls: the database does not answer")
    server_pid = int(open(os.path.join(os.environ["QXB_FBSERVER_DIR"], "pid")).read())
    os.kill(server_pid, signal.SIGSTOP)
    thaw = threading.Timer(frozen_for, os.kill, (server_pid, signal.SIGCONT))
    thaw.start()
    try:
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            inside = [pool.submit(call, base, "/bancos", token, timeout=2 * frozen_for)
                      for _ in range(4)]
            time.sleep(0.5)
            check_pings(base, "bounded calls, database frozen")
            results = [f.result() for f in inside]
    finally:
        thaw.cancel()
        os.kill(server_pid, signal.SIGCONT)
    print("bounded calls, database frozen: " +
          ", ".join(f"{status} after {elapsed:.1f} s" for status, _, _, elapsed in results) +
          f"; first answer {results[0][2][:300]!r}", flush=True)
    for status, _, body, elapsed in results:
        check(status == 500 and elapsed < answered_within + BUSY_MARGIN,
              f"bounded calls: {status} after {elapsed:.1f} s: {body[:200]!r}")
    check(call(base, "/bancos", token)[0] == 200, "bounded calls: no answer after the thaw")
    stopped = stop_inside_frozen_database(install, server, base, token, server_pid, frozen_for)
    print(f"bounded calls: the host stopped {stopped:.1f} s after SIGTERM", flush=True)
    check(stopped < stopped_within + BUSY_MARGIN,
          f"bounded calls: the host took {stopped:.1f} s to stop")


def stop_inside_frozen_database(install, server, base, token, server_pid, frozen_for):
    """Seconds the host takes to stop while a request is inside the frozen server."""
    os.kill(server_pid, signal.SIGSTOP)
    thaw = threading.Timer(frozen_for, os.kill, (server_pid, signal.SIGCONT))
    thaw.start()
    try:
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            inside = pool.submit(call, base, "/bancos", token, timeout=2 * frozen_for)
            time.sleep(0.5)
            stopping = time.monotonic()
            install.stop(server, patience=frozen_for)
            stopped = time.monotonic() - stopping
            inside.exception()  # answered or cut off: either way it has ended
    finally:
        thaw.cancel()
        os.kill(server_pid, signal.SIGCONT)
    return stopped


if __name__ == "__main__":
    main()
