#!/usr/bin/env python3
"""Bursts of anonymous JSON bodies against a running host, its RSS sampled (see run.sh)."""
import argparse
import http.client
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "uploads"))
from burst import MIB, Sampler, at_once, measure_burst, rss  # noqa: E402

ROUTE = "/api/qxb/ping"


def bodies(size):
    """The two shapes of SIZE MiB: nested as deep as they fit, and a flat array of zeros."""
    half = size * MIB // 2
    nested = b"[" * half + b"]" * half
    zeros = b"[" + b"0," * (half - 1) + b"0]"
    return [nested, zeros]


def post(port, body, results, index, start):
    start.wait()
    began = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        connection.request("POST", ROUTE, body=body, headers={
            "Content-Length": str(len(body)), "Content-Type": "application/json"})
        answer = connection.getresponse()
        text = answer.read()
        status = answer.status
        connection.close()
    except OSError as error:
        status, text = 0, str(error).encode()
    results[index] = (status, time.monotonic() - began, text[:120])


def burst(port, sampler, shapes, count):
    return at_once(sampler, count, lambda results, index, start: post(
        port, shapes[index % 2], results, index, start))


def main():
    parser = argparse.ArgumentParser()
    for name in ("port", "pid", "count", "size", "bursts"):
        parser.add_argument(f"--{name}", type=int, required=True)
    args = parser.parse_args()
    sampler = Sampler(args.pid)
    shapes = bodies(args.size)
    time.sleep(2)
    idle = rss(args.pid)
    in_flight = sum(len(shapes[i % 2]) for i in range(args.count))
    print(f"host RSS idle: {idle / MIB:.0f} MiB; {args.count} JSON bodies of {args.size} MiB at "
          f"once (half nested, half flat zeros): {in_flight / MIB:.0f} MiB of bodies in flight")
    for number in range(1, args.bursts + 1):
        results = measure_burst(number, args.pid, idle, in_flight,
                                lambda: burst(args.port, sampler, shapes, args.count))
        answers = {}
        for status, _, text in results:
            answers.setdefault((status, text), 0)
            answers[(status, text)] += 1
        for (status, text), times in sorted(answers.items()):
            print(f"  {times} x {status}: {text.decode(errors='replace')}")
    sampler.stop = True


if __name__ == "__main__":
    main()
