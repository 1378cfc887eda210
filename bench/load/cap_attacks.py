#!/usr/bin/env python3
"""Attacks on a running server's connection cap and body budget, and the clients beside them.

usage: cap_attacks.py HOST PORT --cap N [--kinds K,...] [--path PATH] [--large-path PATH]
                      [--token-file FILE] [--server-name NAME] [--wait SECONDS] [--budget]
For each attacker kind (served-idle, silent, trickling-head, trickling-body, unread-pipeline: 2,000
pipelined pings on a 4 KiB receive window, no answer read; slow-reader: asks LARGE-PATH, a large
file, on a 4 KiB receive window and reads a byte a second), without and with the attacker opening
each closed connection again at once: N connections of that kind fill the cap, then 10 bursts of
20 newcomers, each sending its head 20 ms after connecting, ask PATH; a kept-alive client asks
PATH every 100 ms throughout (opening its connection again when the server closed it while idle).
Prints, per row, the newcomers answered 200 (within WAIT, 30 s), their slowest answer, whether all
were answered within 1 s, and what the kept-alive client got; NAME (default qxb-server) heads the
row so that the rows of two servers read side by side. A trickling body sends a byte every 5 s;
its newcomers come at 1.5 s and at 22 s after the cap is full, as two bursts of 20. The token of
FILE (the stand-in authentication service's demo token) goes with the slow readers' requests.
The server runs on this machine: a slow reader or an unread pipeline learns that the server closed
it from the state of the server's end in /proc/net/tcp (the answer's bytes queued ahead of the FIN
would take hours to reach it).
Then the body budget (--budget): 32 connections announce a 32 MiB body and send a byte every 5 s,
and a POST of 200 bytes to PATH is asked 7 times over 20 s; prints its statuses (503: the budget
was spent by what the heads announced). Nothing is asserted: the figures are for the reader.
"""
import argparse
import collections
import resource
import selectors
import socket
import threading
import time

KINDS = ("served-idle", "silent", "trickling-head", "trickling-body", "unread-pipeline",
         "slow-reader")
# A small receive window, set before connecting so that the handshake offers no more: the server
# fills it at once and then waits on the reader.
SMALL_WINDOW = 4096
TCP_ESTABLISHED = 1


def established_peers(port):
    """The client ports of the connections whose server end, at `port` on this machine, is still
    established (/proc/net/tcp, state 01)."""
    peers = set()
    with open("/proc/net/tcp", encoding="ascii") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[3] == "01" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                peers.add(int(fields[2].rsplit(":", 1)[1], 16))
    return peers


class Attack:
    """`count` connections of one kind on a thread of their own."""

    def __init__(self, address, path, kind, count, reconnect, large=""):
        self.address, self.kind, self.count, self.reconnect = address, kind, count, reconnect
        self.first = {
            "served-idle": f"GET {path} HTTP/1.1\r\nHost: attack\r\n\r\n",
            "silent": "",
            "trickling-head": f"GET {path} HTTP/1.1\r\nHost: attack\r\nX-Slow: ",
            "trickling-body": f"POST {path} HTTP/1.1\r\nHost: attack\r\nContent-Length: 1000\r\n\r\n",
            "unread-pipeline": f"GET {path} HTTP/1.1\r\nHost: attack\r\n\r\n" * 2000,
            "slow-reader": large,
        }[kind].encode()
        self.every = {"trickling-head": 2.0, "trickling-body": 5.0, "slow-reader": 1.0}.get(kind)
        self.selector = selectors.DefaultSelector()
        self.next_byte = {}
        self.unread = {}
        self.next_look = 0.0
        self.readers = {}
        self.unpeeked = set()
        self.answers = collections.Counter()
        self.closed = 0
        self.stop = threading.Event()
        for _ in range(count):
            self.open()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def open(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        windowed = self.kind in ("unread-pipeline", "slow-reader")
        if windowed:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_WINDOW)
        try:
            sock.connect(self.address)
            sock.setblocking(self.kind != "unread-pipeline")
            if self.kind == "unread-pipeline":
                sock.send(self.first)
            elif self.first:
                sock.sendall(self.first)
        except OSError:
            sock.close()
            return
        sock.setblocking(False)
        if self.kind == "unread-pipeline":
            # It reads none of its answers: only the state of the server's end tells it that the
            # server closed it.
            self.unread[sock] = sock.getsockname()[1]
            return
        if self.kind == "slow-reader":
            self.readers[sock] = (time.monotonic() + self.every, sock.getsockname()[1])
            self.unpeeked.add(sock)
            return
        self.selector.register(sock, selectors.EVENT_READ)
        self.next_byte[sock] = time.monotonic() + (self.every or 0)

    def gone(self, sock):
        self.closed += 1
        self.unpeeked.discard(sock)
        sock.close()
        if self.reconnect:
            self.open()

    def read_a_byte(self, sock, established):
        """False once the server has closed `sock`. The answer's bytes still queued ahead of the
        server's FIN would take hours to reach the reader at this pace, so the state of the
        server's end of the connection (the server runs on this machine) tells too."""
        try:
            if sock in self.unpeeked:
                head = sock.recv(16, socket.MSG_PEEK)
                if head:
                    self.answers[status_of(head)] += 1
                    self.unpeeked.discard(sock)
            if sock.recv(1) == b"":
                return False
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            return False
        return self.readers[sock][1] in established

    def run(self):
        while not self.stop.is_set():
            for key, _ in self.selector.select(timeout=0.05):
                sock = key.fileobj
                try:
                    data = sock.recv(65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.selector.unregister(sock)
                    del self.next_byte[sock]
                    self.gone(sock)
            now = time.monotonic()
            if self.unread and now >= self.next_look:
                established = established_peers(self.address[1])
                for sock, port in list(self.unread.items()):
                    if port not in established:
                        del self.unread[sock]
                        self.gone(sock)
                self.next_look = now + 1.0
            if self.every:
                for sock, due in list(self.next_byte.items()):
                    if now >= due:
                        try:
                            sock.send(b"x")
                        except OSError:
                            pass
                        self.next_byte[sock] = now + self.every
            due = [sock for sock, (at, _) in self.readers.items() if now >= at]
            if due:
                established = established_peers(self.address[1])
            for sock in due:
                if self.read_a_byte(sock, established):
                    self.readers[sock] = (now + self.every, self.readers[sock][1])
                else:
                    del self.readers[sock]
                    self.gone(sock)

    def answered(self):
        """What the slow readers were answered (their status lines, peeked at the first read)."""
        if not self.answers:
            return ""
        return ", answered " + ", ".join(f"{n}x {status}" for status, n in sorted(self.answers.items()))

    def end(self):
        self.stop.set()
        self.thread.join()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        for sock in list(self.unread) + list(self.readers):
            sock.close()


def status_of(data):
    return int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/1.") else 0


def read_answer(sock, until):
    """The status of one answer (0 when none came before `until` or the host closed first)."""
    data = b""
    while b"\r\n\r\n" not in data:
        left = until - time.monotonic()
        if left <= 0:
            return 0
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except OSError:
            return 0
        if not chunk:
            return 0
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length and time.monotonic() < until:
        try:
            chunk = sock.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        body += chunk
    return status_of(data)


class KeptAlive:
    """A client asking every 100 ms on one connection, opened again when the host closed it."""

    def __init__(self, address, path):
        self.address, self.path = address, path
        self.answered, self.failed, self.reopened, self.slowest = 0, 0, 0, 0.0
        self.sock = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def ask(self):
        if self.sock is None:
            self.sock = socket.create_connection(self.address, timeout=30)
        self.sock.sendall(f"GET {self.path} HTTP/1.1\r\nHost: kept\r\n\r\n".encode())
        status = read_answer(self.sock, time.monotonic() + 30)
        if status == 0:
            self.sock.close()
            self.sock = None
        return status

    def run(self):
        while not self.stop.is_set():
            started = time.monotonic()
            try:
                status = self.ask()
                if status == 0:
                    self.reopened += 1
                    status = self.ask()
            except OSError:
                status = 0
            self.slowest = max(self.slowest, time.monotonic() - started)
            if status == 200:
                self.answered += 1
            else:
                self.failed += 1
            time.sleep(0.1)

    def end(self):
        self.stop.set()
        self.thread.join()
        if self.sock:
            self.sock.close()


def burst(address, path, wait, count=20):
    """`count` newcomers, each sending its head 20 ms after connecting: (served, slowest seconds)."""
    socks, started = [], time.monotonic()
    for _ in range(count):
        try:
            socks.append(socket.create_connection(address, timeout=wait))
        except OSError:
            pass
    time.sleep(0.02)
    served, slowest, until = 0, 0.0, time.monotonic() + wait
    for sock in socks:
        try:
            sock.sendall(f"GET {path} HTTP/1.1\r\nHost: newcomer\r\n\r\n".encode())
        except OSError:
            continue
    for sock in socks:
        if read_answer(sock, until) == 200:
            served += 1
            slowest = max(slowest, time.monotonic() - started)
        sock.close()
    return served, slowest


def cap_row(args, kind, reconnect):
    address, path = (args.host, args.port), args.path
    kept = KeptAlive(address, path)
    time.sleep(0.3)
    attack = Attack(address, path, kind, args.cap, reconnect, args.large_request)
    time.sleep(1.5)
    served, total, slowest = 0, 0, 0.0
    if kind == "trickling-body":
        plan = [0.0, 20.5]  # at 1.5 s and at 22 s after the cap is full
    else:
        plan = [0.5] * 10
    for pause in plan:
        time.sleep(pause)
        got, worst = burst(address, path, args.wait)
        served, total, slowest = served + got, total + 20, max(slowest, worst)
    attack.end()
    kept.end()
    within = "yes" if served == total and slowest <= 1.0 else "NO"
    print(f"{args.server_name:<10} cap {args.cap:>4}  {kind:<15} "
          f"{'reconnecting' if reconnect else 'once':<12}  newcomers {served:>3}/{total:<3} "
          f"slowest {slowest:5.2f} s  all within 1 s: {within:<3} | kept-alive client: "
          f"{kept.answered} answered, {kept.failed} not, {kept.reopened} reopened, slowest "
          f"{kept.slowest:.2f} s; attack closed {attack.closed}{attack.answered()}", flush=True)


def budget_row(address, path):
    held = []
    for _ in range(32):
        sock = socket.create_connection(address, timeout=30)
        sock.sendall(f"POST {path} HTTP/1.1\r\nHost: budget\r\nContent-Length: 33554432\r\n\r\nx"
                     .encode())
        held.append(sock)
    time.sleep(0.5)
    statuses = []
    for i in range(7):
        with socket.create_connection(address, timeout=30) as sock:
            body = b"{" + b" " * 198 + b"}"
            sock.sendall(f"POST {path} HTTP/1.1\r\nHost: write\r\nContent-Type: application/json\r\n"
                         f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
            statuses.append(read_answer(sock, time.monotonic() + 30))
        for sock in held:
            try:
                sock.send(b"x")
            except OSError:
                pass
        time.sleep(20 / 7)
    for sock in held:
        sock.close()
    print(f"32 bodies announcing 32 MiB, a byte every ~3 s: a POST of 200 bytes answered "
          f"{statuses}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("--cap", type=int, required=True)
    parser.add_argument("--path", default="/api/qxb/ping")
    parser.add_argument("--large-path", help="a large file's answer, for slow-reader")
    parser.add_argument("--token-file", help="a bearer token for the large file's request")
    parser.add_argument("--server-name", default="qxb-server")
    parser.add_argument("--wait", type=float, default=30.0,
                        help="how long a newcomer waits for its answer")
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--budget", action="store_true", help="also the body budget row")
    args = parser.parse_args()
    kinds = args.kinds.split(",")
    if "slow-reader" in kinds and not args.large_path:
        parser.error("slow-reader needs --large-path")
    token = ""
    if args.token_file:
        with open(args.token_file, encoding="utf-8") as file:
            token = f"Authorization: Bearer {file.read().strip()}\r\n"
    args.large_request = f"GET {args.large_path} HTTP/1.1\r\nHost: attack\r\n{token}\r\n"
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    for kind in kinds:
        for reconnect in (False, True):
            cap_row(args, kind, reconnect)
    if args.budget:
        budget_row((args.host, args.port), args.path)


if __name__ == "__main__":
    main()
