"""qxb-server with the module while its Firebird server restarts under idle attachments.

usage: server_restart.py SERVER MODULE SIBLINGS REPO

Needs the private Firebird server of tests/fbserver (its env file sourced); without it, it exits
with status 77 (skipped). The host's pool is left holding idle attachments by requests asked at
once; the server is then ended (SIGKILL, then its own orderly stop) and started again on its
folder and port (tests/fbserver/restart.sh), and 40 requests asked one after another once it
listens must all answer 200. SIGTERM then ends the host within its stop bound.
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

import hardening
from hardening import Install, call, check, settled

# The bound on each database call: what is checked here is that the pool comes back after the
# restart, not how soon a call is cut, so it is one a busy machine's first attaches keep to.
BOUND_MS = 10000
ROUTES = ["/bancos", "/tipo/ocorrencia"]
STOP_BOUND = BOUND_MS / 1000 + 5


def restart(how):
    subprocess.run([os.path.join(hardening.REPO, "tests", "fbserver", "restart.sh"), how,
                    os.environ["QXB_FBSERVER_DIR"]], check=True, timeout=240)


def main():
    if not all(name in os.environ for name in ("QXB_FBSERVER_HOST", "QXB_FBSERVER_DIR")):
        print("SKIP: no test server: run tests/fbserver/start.sh and source its env file")
        sys.exit(hardening.SKIPPED)
    hardening.FBSERVER = True
    root = tempfile.mkdtemp(prefix="qxb-restart-")
    install = Install(root)
    try:
        siblings_url, token = install.siblings()
        install.setup(siblings_url, timeoutComandoBanco=BOUND_MS)
        server, line = install.start(
            [hardening.SERVER, "--module", os.path.join(root, "bin", "qxb.so"), "--port", "0",
             "--threads", "16"], "server.out", "listening on")
        base = "http://" + line.split("listening on ")[1].split(" ")[0] + "/api/qxb"
        for how in ("--kill", "--stop"):
            # The fill attaches 16 at once under the bound, which a busy machine may outlast: a
            # request of it that failed so is asked again (settled).
            with concurrent.futures.ThreadPoolExecutor(16) as pool:
                filled = list(pool.map(lambda i: settled(base, ROUTES[i % 2], token), range(64)))
            check(all(status == 200 for status in filled), f"before {how}: {filled}")
            restart(how)
            answers = [call(base, ROUTES[i % 2], token) for i in range(40)]
            wrong = [(i, status, data[:200]) for i, (status, _, data, _) in enumerate(answers)
                     if status != 200]
            print(f"after {how}: {40 - len(wrong)} of 40 answered 200", flush=True)
            check(not wrong, f"after {how}, requests not answered 200: {wrong}")
        install.stop_within(server, STOP_BOUND)
    finally:
        install.kill_all()
    install.verdict()


if __name__ == "__main__":
    main()
