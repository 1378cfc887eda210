#!/usr/bin/env python3
"""Rounds of readers of one large JSON answer against a running host, its RSS sampled (see
answers.sh)."""
import argparse
import http.client
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "uploads"))
from burst import MIB, Sampler, at_once, rss  # noqa: E402

ROUTE = "/api/qxb/trabalhadores/001/000101/dependentes"
# The goals printed: the peak growth against the answers in flight, and the RSS after a round.
PEAK_FACTOR = 12
AFTER_MIB = 64


def read(port, token, results, index, start):
    start.wait()
    began = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        connection.request("GET", ROUTE, headers={"Authorization": f"Bearer {token}"})
        answer = connection.getresponse()
        body = answer.read()
        results[index] = (answer.status, len(body), time.monotonic() - began)
        connection.close()
    except OSError as error:
        results[index] = (str(error), 0, time.monotonic() - began)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--token-file", required=True)
    parser.add_argument("--readers", type=int, default=64)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    token = open(args.token_file).read().strip()
    sampler = Sampler(args.pid)
    idle = rss(args.pid)
    print(f"idle: {idle / MIB:.0f} MiB")
    for number in range(1, args.rounds + 1):
        results, peak = at_once(
            sampler, args.readers,
            lambda results, index, start: read(args.port, token, results, index, start))
        statuses = sorted({str(r[0]) for r in results})
        size = max(r[1] for r in results)
        slowest = max(r[2] for r in results)
        time.sleep(10)
        after = rss(args.pid)
        in_flight = sum(r[1] for r in results if r[0] == 200)
        print(f"round {number}: {args.readers} readers of {size / MIB:.2f} MiB, statuses "
              f"{','.join(statuses)}, slowest {slowest:.1f} s; peak {peak / MIB:.0f} MiB "
              f"(+{(peak - idle) / MIB:.0f}, {(peak - idle) / max(in_flight, 1):.1f} x the "
              f"{in_flight / MIB:.0f} MiB answered 200; goal at most {PEAK_FACTOR} x); "
              f"10 s after {after / MIB:.0f} MiB (+{(after - idle) / MIB:.0f}; goal within "
              f"{AFTER_MIB} MiB of idle)", flush=True)


if __name__ == "__main__":
    main()
