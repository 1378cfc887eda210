#!/usr/bin/env python3
"""Bursts of document uploads against a running host, its RSS sampled (see run.sh)."""
import argparse
import http.client
import json
import os
import struct
import threading
import time

MIB = 1 << 20
ROUTE = "/api/qxb/solicitacoes/alteracoes/cadastrais/documentos"
BOUNDARY = "qxbBurstBoundary7MA4YWxk"


def rss(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


class Sampler:
    """The host's RSS every 20 ms; the highest seen since the last reset."""

    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, 0, False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            value = rss(self.pid)
            with self.lock:
                self.peak = max(self.peak, value)
            time.sleep(0.02)

    def reset(self):
        with self.lock:
            self.peak = rss(self.pid)

    def highest(self):
        with self.lock:
            return self.peak


def multipart(document, is_image, file_name, content_type, registro):
    """The pieces of one upload's body; the document itself is shared by every upload."""
    request = {"registro": registro, "entidade": "001", "form_id": 104,
               "documentos": [{"documentos_selecionados": 1, "nomearq": file_name,
                               "is_image": is_image}]}
    head = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n"
            f"{json.dumps(request)}\r\n--{BOUNDARY}\r\nContent-Disposition: form-data; "
            f"name=\"file\"; filename=\"{file_name}\"\r\nContent-Type: {content_type}\r\n\r\n")
    return [head.encode(), document, f"\r\n--{BOUNDARY}--\r\n".encode()]


def hostile_jpeg(side=8192, scan_bytes=70 * 1024):
    """A baseline grey JPEG announcing side x side pixels with only the first blocks' data: every
    block is one bit of DC and one of end-of-block, and the decoder fills in what is missing."""
    def segment(marker, payload):
        return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload
    quant = segment(0xDB, b"\x00" + bytes([1] * 64))
    frame = segment(0xC0, struct.pack(">BHHB", 8, side, side, 1) + b"\x01\x11\x00")
    one_code = bytes([1] + [0] * 15) + b"\x00"
    tables = segment(0xC4, b"\x00" + one_code) + segment(0xC4, b"\x10" + one_code)
    scan = segment(0xDA, b"\x01\x01\x00\x00\x3f\x00")
    return b"\xff\xd8" + quant + frame + tables + scan + bytes(scan_bytes) + b"\xff\xd9"


def post(port, token, upload, results, index, start):
    # Each upload is filed for a worker of its own: the requests of one worker are stored one
    # after the other.
    body = upload(f"{900000 + index}")
    start.wait()
    began = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        connection.request("POST", ROUTE, body=body, headers={
            "Authorization": f"Bearer {token}",
            "Content-Length": str(sum(len(piece) for piece in body)),
            "Content-Type": f"multipart/form-data; boundary={BOUNDARY}"})
        answer = connection.getresponse()
        text = answer.read()
        status = answer.status
        connection.close()
    except OSError as error:
        status, text = 0, str(error).encode()
    results[index] = (status, time.monotonic() - began, text[:200])


def at_once(sampler, count, send):
    """Runs send(results, index, start) on `count` threads released together; returns their
    results and the host's highest RSS meanwhile."""
    results = [None] * count
    start = threading.Barrier(count + 1)
    threads = [threading.Thread(target=send, args=(results, i, start)) for i in range(count)]
    for thread in threads:
        thread.start()
    sampler.reset()
    start.wait()
    for thread in threads:
        thread.join()
    return results, sampler.highest()


def burst(args, token, sampler, upload, count):
    return at_once(sampler, count, lambda results, index, start: post(
        args.port, token, upload, results, index, start))


def statuses(results):
    counts = {}
    for status, _, _ in results:
        counts[status] = counts.get(status, 0) + 1
    return ", ".join(f"{count} x {status}" for status, count in sorted(counts.items()))


def measure_burst(number, pid, idle, in_flight, run, factor=1.3):
    """Runs one burst (run() returns its results and peak RSS), waits 10 s and prints the answers
    and the host's RSS growth at the peak and after against the goals (peak growth at most
    `factor` x the bodies + 150 MiB); returns the results."""
    results, peak = run()
    slowest = max(seconds for _, seconds, _ in results)
    time.sleep(10)
    after = rss(pid)
    growth = peak - idle
    print(f"burst {number}: {statuses(results)} in {slowest:.1f} s")
    print(f"  peak RSS growth {growth / MIB:.0f} MiB = {growth / in_flight:.2f} x the bodies "
          f"(goal: at most {(factor * in_flight + 150 * MIB) / MIB:.0f} MiB = {factor} x + 150 MiB)")
    print(f"  RSS 10 s after the burst: {(after - idle) / MIB:+.0f} MiB against idle "
          f"(goal: within 128 MiB)")
    return results


def main():
    parser = argparse.ArgumentParser()
    for name in ("port", "pid", "count", "size", "bursts", "pictures"):
        parser.add_argument(f"--{name}", type=int, required=True)
    parser.add_argument("--token-file", required=True)
    args = parser.parse_args()
    token = open(args.token_file).read().strip()
    sampler = Sampler(args.pid)

    document = os.urandom(args.size * MIB)
    def upload(registro):
        return multipart(document, False, "documento.pdf", "application/pdf", registro)
    # The first upload loads what the route needs once (statements, pool, libraries).
    warm, _ = burst(args, token, sampler, lambda registro: multipart(
        b"%PDF-1.4 small", False, "a.pdf", "application/pdf", registro), 1)
    print(f"warm-up upload: {statuses(warm)}")
    time.sleep(2)
    idle = rss(args.pid)
    body_bytes = sum(len(piece) for piece in upload("000000"))
    in_flight = args.count * body_bytes
    print(f"host RSS idle: {idle / MIB:.0f} MiB; {args.count} uploads of {body_bytes / MIB:.1f} MiB "
          f"at once: {in_flight / MIB:.0f} MiB of bodies in flight")
    for number in range(1, args.bursts + 1):
        results = measure_burst(number, args.pid, idle, in_flight,
                                lambda: burst(args, token, sampler, upload, args.count))
        for status, _, text in results:
            if status != 204:
                print(f"  answer {status}: {text!r}")
                break

    if args.pictures > 0:
        jpeg = hostile_jpeg()
        before = rss(args.pid)
        results, peak = burst(args, token, sampler, lambda registro: multipart(
            jpeg, True, "foto.jpg", "image/jpeg", registro), args.pictures)
        times = sorted(seconds for _, seconds, _ in results)
        print(f"{args.pictures} pictures of {len(jpeg) / 1024:.0f} KiB announcing 8192 x 8192 "
              f"at once: {statuses(results)}; answers after {times[0]:.1f} to {times[-1]:.1f} s "
              f"(median {times[len(times) // 2]:.1f} s); peak RSS growth "
              f"{(peak - before) / MIB:.0f} MiB; {os.cpu_count()} processors")
    sampler.stop = True


if __name__ == "__main__":
    main()
