#!/usr/bin/env python3
"""Bursts of JSON bodies against a running host, anonymous and with a token, its RSS sampled (see
run.sh)."""
import argparse
import http.client
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "uploads"))
from burst import MIB, Sampler, at_once, measure_burst, rss  # noqa: E402

ANONYMOUS_ROUTE = "/api/qxb/ping"
TOKEN_ROUTE = "/api/qxb/tipo/ocorrencia"


def bodies(size):
    """The two shapes of SIZE MiB: nested as deep as they fit, and a flat array of zeros."""
    half = size * MIB // 2
    nested = b"[" * half + b"]" * half
    zeros = b"[" + b"0," * (half - 1) + b"0]"
    return [nested, zeros]


def record(size):
    """A record of the catalogue route with a name of SIZE MiB in all."""
    head, tail = b'{"id": 99, "nome": "', b'"}'
    return head + b"a" * (size * MIB - len(head) - len(tail)) + tail


def post(port, route, token, body, results, index, start):
    headers = {"Content-Length": str(len(body)), "Content-Type": "application/json"}
    if token:
        headers["Authorization"] = f"Bearer {token}"
    start.wait()
    began = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        connection.request("POST", route, body=body, headers=headers)
        answer = connection.getresponse()
        text = answer.read()
        status = answer.status
        connection.close()
    except OSError as error:
        status, text = 0, str(error).encode()
    results[index] = (status, time.monotonic() - began, text[:120])


def burst(port, sampler, route, token, shapes, count):
    return at_once(sampler, count, lambda results, index, start: post(
        port, route, token, shapes[index % len(shapes)], results, index, start))


def print_answers(results):
    answers = {}
    for status, _, text in results:
        answers.setdefault((status, text), 0)
        answers[(status, text)] += 1
    for (status, text), times in sorted(answers.items()):
        print(f"  {times} x {status}: {text.decode(errors='replace')}")


def bursts(args, sampler, route, token, shapes, factor, what):
    time.sleep(2)
    idle = rss(args.pid)
    in_flight = sum(len(shapes[i % len(shapes)]) for i in range(args.count))
    print(f"host RSS idle: {idle / MIB:.0f} MiB; {args.count} JSON bodies of {args.size} MiB at "
          f"once ({what}): {in_flight / MIB:.0f} MiB of bodies in flight")
    for number in range(1, args.bursts + 1):
        print_answers(measure_burst(
            number, args.pid, idle, in_flight,
            lambda: burst(args.port, sampler, route, token, shapes, args.count), factor))


def main():
    parser = argparse.ArgumentParser()
    for name in ("port", "pid", "count", "size", "bursts"):
        parser.add_argument(f"--{name}", type=int, required=True)
    parser.add_argument("--token-file", required=True)
    args = parser.parse_args()
    token = open(args.token_file).read().strip()
    sampler = Sampler(args.pid)
    bursts(args, sampler, ANONYMOUS_ROUTE, None, bodies(args.size), 1.3,
           "anonymous to ping, half nested, half flat zeros")
    # The first record loads what the route needs once (statements, pool, libraries).
    warm, _ = burst(args.port, sampler, TOKEN_ROUTE, token, [b'{"id": 99, "nome": "a"}'], 1)
    print(f"warm-up record: {warm[0][0]}")
    bursts(args, sampler, TOKEN_ROUTE, token, [record(args.size)], 2.5,
           f"with a token to {TOKEN_ROUTE[len('/api/qxb'):]}, a record with a long name")
    sampler.stop = True


if __name__ == "__main__":
    main()
