#!/usr/bin/env python3
"""Connections that never finish a request, against ping on connections of its own.

usage: slow_clients.py HOST PORT PATH [--connections N] [--trickle SECONDS] [--duration SECONDS]
                       [--ping-every SECONDS]
Holds N connections open (default 4200): half of them silent, half sending a request head that
never ends, a byte every --trickle seconds (default 2); each is opened again as soon as the server
closes it. Meanwhile a new connection asks PATH every --ping-every seconds (default 0.2), for
--duration seconds (default 60). Prints the pings answered 200, the slowest, p50 and p99, and how
often the server closed a held connection. Exits 1 when a ping was not answered 200 within 1 s.
"""
import argparse
import errno
import multiprocessing
import resource
import selectors
import socket
import statistics
import time

SLOW_HEAD = b"GET /api/qxb/ping HTTP/1.1\r\nHost: slow\r\nX-Never-Ends: "


class Held:
    """One held connection; a trickling one sends the next byte of an endless head when due."""

    def __init__(self, flood, trickling, phase):
        self.flood = flood
        self.trickling = trickling
        self.next_at = time.monotonic() + phase
        self.sent = 0
        self.sock = None
        self.open()

    def open(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        code = self.sock.connect_ex(self.flood.address)
        if code not in (0, errno.EINPROGRESS):
            self.sock.close()
            self.sock = None
            with self.flood.failed_opens.get_lock():
                self.flood.failed_opens.value += 1
            return
        self.sent = 0
        self.flood.selector.register(self.sock, selectors.EVENT_READ, self)

    def reopen(self):
        if self.sock is not None:
            self.flood.selector.unregister(self.sock)
            self.sock.close()
        with self.flood.closed_by_server.get_lock():
            self.flood.closed_by_server.value += 1
        self.open()

    def on_readable(self):
        try:
            data = self.sock.recv(4096)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self.reopen()

    def tick(self, now):
        if self.sock is None:
            self.open()
            return
        if not self.trickling or now < self.next_at:
            return
        self.next_at = now + self.flood.trickle
        byte = SLOW_HEAD[self.sent:self.sent + 1] or b"x"
        try:
            if self.sock.send(byte) == 1:
                self.sent += 1
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            self.reopen()


class Flood:
    """Runs in a process of its own, so that the pings are timed without waiting for it."""

    def __init__(self, address, count, trickle):
        self.address = address
        self.count = count
        self.trickle = trickle
        self.closed_by_server = multiprocessing.Value("q", 0)
        self.failed_opens = multiprocessing.Value("q", 0)
        self.stop = multiprocessing.Event()

    def run(self):
        self.selector = selectors.DefaultSelector()
        self.held = [Held(self, i % 2 == 1, self.trickle * i / self.count)
                     for i in range(self.count)]
        while not self.stop.is_set():
            for key, _ in self.selector.select(timeout=0.05):
                key.data.on_readable()
            now = time.monotonic()
            for held in self.held:
                held.tick(now)


def ping(address, path):
    """The status of PATH asked on a new connection, and the seconds until its answer was in."""
    started = time.monotonic()
    try:
        with socket.create_connection(address, timeout=5) as conn:
            conn.sendall(f"GET {path} HTTP/1.1\r\nHost: ping\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError as e:
        print(f"ping failed: {e}", flush=True)
        return 0, time.monotonic() - started
    status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/1.1 ") else 0
    return status, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("path")
    parser.add_argument("--connections", type=int, default=4200)
    parser.add_argument("--trickle", type=float, default=2.0)
    parser.add_argument("--duration", type=float, default=60.0)
    parser.add_argument("--ping-every", type=float, default=0.2)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < args.connections + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    address = (args.host, args.port)

    flood = Flood(address, args.connections, args.trickle)
    runner = multiprocessing.Process(target=flood.run)
    runner.start()
    time.sleep(3)  # the connections are all open, the cap reached
    results = []
    until = time.monotonic() + args.duration
    try:
        while time.monotonic() < until:
            results.append(ping(address, args.path))
            time.sleep(args.ping_every)
    finally:
        flood.stop.set()
        runner.join()

    times = sorted(seconds for _, seconds in results)
    answered = sum(1 for status, seconds in results if status == 200 and seconds <= 1.0)
    print(f"held connections: {args.connections} (half silent, half a head byte every "
          f"{args.trickle:g} s), closed by the server and opened again: "
          f"{flood.closed_by_server.value}, failed opens: {flood.failed_opens.value}")
    print(f"pings: {len(results)}, answered 200 within 1 s: {answered}")
    print(f"ping slowest: {times[-1] * 1000:.1f} ms, p50: {statistics.median(times) * 1000:.1f} ms, "
          f"p99: {times[int(len(times) * 0.99)] * 1000:.1f} ms")
    return 0 if answered == len(results) else 1


if __name__ == "__main__":
    raise SystemExit(main())
