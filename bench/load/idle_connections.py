#!/usr/bin/env python3
"""Holds keep-alive connections open and idle, each after one answered request.

usage: idle_connections.py HOST PORT COUNT PATH
Prints "holding COUNT" once they are all open, then waits for SIGTERM or SIGINT and prints how
many the server still keeps open.
"""
import signal
import socket
import sys


def answered_once(host, port, path):
    conn = socket.create_connection((host, port), timeout=20)
    conn.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed before the answer")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed inside the answer")
        body += chunk
    return conn


def still_open(conn):
    conn.setblocking(False)
    try:
        return conn.recv(1) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def main():
    host, port, count, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    conns = [answered_once(host, port, path) for _ in range(count)]
    print(f"holding {len(conns)}", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    print(f"idle connections still open: {sum(still_open(c) for c in conns)} of {count}",
          flush=True)


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
