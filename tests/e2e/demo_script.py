"""The demo's launcher (scripts/demo/launch.sh, what scripts/run.sh runs after its build): it stops
what it started, and every command it prints answers what it says.

usage: demo_script.py SERVER MODULE SIBLINGS REPO

SERVER and MODULE are those of one build folder (BUILD/host/qxb-server, BUILD/api/startup/qxb.so),
which the launcher serves; SIBLINGS the stand-in services' program. The cases, each on the same
demo tree in a scratch folder (its databases made by the first and kept after):

  how the launcher is stopped or fails        it must
  SIGINT to its PID (first run)               exit 0 once the host and the stand-ins have ended:
  SIGTERM to its PID (second run)             nothing of its process group left (ps), the ports
  SIGINT to its process group (Ctrl-C)        closed
  SIGTERM to its PID while the host is        the same: the wait for the host's first line ends,
    still starting                            and so does the host
  the host's port taken                       exit 1 with the host's error; the stand-ins ended
  the stand-ins' port taken                   exit 1; nothing left

On the first two runs every curl command printed is run as printed and must answer the status
its comment gives: the first for the databases as first made, the one after "then" on every run
after. Every wait is bounded by the clock; only loopback addresses are used.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from hardening import check, failures

SERVER, MODULE, SIBLINGS, REPO = sys.argv[1:5]
BUILD = os.path.dirname(os.path.dirname(SERVER))
LAUNCHER = os.path.join(REPO, "scripts", "demo", "launch.sh")
# The first run makes the demo databases: seconds to a minute on a busy machine.
START_BOUND = 240
# The demo host stops in well under a second with nothing inside; the sanitizer build's exit takes
# longer.
STOP_BOUND = 60


def reset_signals():
    # A program started in the background of a non-interactive shell ignores SIGINT, and a shell
    # cannot trap a signal ignored when it started: the launcher gets the terminal's dispositions.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


class Launch:
    """One run of the launcher in a session of its own (its PID is its process group's)."""

    def __init__(self, demo, out, *options):
        self.out = out
        self.process = subprocess.Popen(
            [LAUNCHER, BUILD, demo, "--siblings", SIBLINGS, *options],
            stdout=open(out, "w"), stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=reset_signals)
        self.pid = self.process.pid

    def text(self):
        with open(self.out, errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, seconds=START_BOUND):
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            if pattern in self.text():
                return True
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        return pattern in self.text()

    def group(self):
        """The processes of its group still there: PID and command line."""
        listing = subprocess.run(["ps", "-o", "pid=,args=", "-g", str(self.pid)],
                                 capture_output=True, text=True).stdout
        return [line.strip() for line in listing.splitlines() if line.strip()]

    def ended_within(self, seconds, what):
        try:
            status = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            check(False, f"{what}: the launcher still runs {seconds} s after: {self.group()}")
            return None
        left = self.group()
        print(f"{what}: the launcher exited {status}; ps -g {self.pid}: {left or 'nothing'}",
              flush=True)
        check(not left, f"{what}: left running after the launcher exited: {left}")
        return status

    def kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()


def closed(address):
    host, port = address.rsplit(":", 1)
    with socket.socket() as s:
        s.settimeout(5)
        return s.connect_ex((host, int(port))) != 0


def printed_commands(text):
    """The curl commands printed (continued lines joined), each with its statuses: (first, after),
    and the assignment of ID, which a later command uses."""
    commands = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("  curl ") or line.startswith("  ID="):
            command = line.strip()
            while command.endswith("\\"):
                i += 1
                command = command[:-1].rstrip() + " " + lines[i].strip()
            statuses = None
            found = re.search(r"\s+# (\d{3})(?:, then (\d{3}))?\b[^']*$", command)
            if found:
                command = command[:found.start()]
                statuses = (int(found.group(1)), int(found.group(2) or found.group(1)))
            commands.append((command, statuses))
        i += 1
    return commands


def run_commands(text, work, run):
    """Runs every printed command in one shell, as a user of the printed text would, with TOKEN set;
    checks each curl's status against its comment (the first run's or the later one's)."""
    token = re.search(r"^  TOKEN=(\S+)$", text, re.M).group(1)
    commands = printed_commands(text)
    check(len([c for c in commands if c[1]]) >= 20,
          f"run {run}: fewer printed commands than expected: {commands}")
    script = ["set -u", f"TOKEN={token}"]
    for n, (command, statuses) in enumerate(commands):
        if statuses is None:
            script.append(command)
            continue
        script.append(f"{command} -o {work}/answer-{run}-{n} -w '%{{http_code}}' "
                      f">{work}/status-{run}-{n}")
    subprocess.run(["bash", "-c", "\n".join(script)], timeout=120, cwd=work)
    answers = {}
    for n, (command, statuses) in enumerate(commands):
        if statuses is None:
            continue
        expected = statuses[0] if run == 1 else statuses[1]
        with open(f"{work}/status-{run}-{n}") as f:
            status = f.read().strip()
        with open(f"{work}/answer-{run}-{n}", errors="replace") as f:
            answers[command] = f.read()
        print(f"run {run}: {status} {command[:110]}", flush=True)
        check(status == str(expected),
              f"run {run}: {command} answered {status}, not {expected}: {answers[command][:300]}")
    # The banks by name from Z to A, as the text before them says.
    for command, answer in answers.items():
        if "sort=nome,desc" in command:
            names = re.findall(r'"nome":"([^"]*)"', answer)
            check(len(names) == 5 and names == sorted(names, reverse=True),
                  f"run {run}: the banks are not by name from Z to A: {names}")


def served(launch, what):
    if not launch.wait_for("Stop it with"):
        check(False, f"{what}: the demo did not start: {launch.text()}")
        return None
    return re.search(r"answers on http://([^/]+)/api/qxb", launch.text()).group(1)


def main():
    root = tempfile.mkdtemp(prefix="qxb-demo-script-")
    demo = os.path.join(root, "demo")
    launches = []

    def launch(name, *options):
        run = Launch(demo, os.path.join(root, name), *options)
        launches.append(run)
        return run

    free = ("--port", "0", "--siblings-port", "0")
    try:
        # The first run, on the databases as first made: its commands, then SIGINT to its PID.
        first = launch("first.out", *free)
        address = served(first, "first run")
        if address:
            # The access log that the log route answers is made at the first request's batch.
            subprocess.run(["curl", "-s", "-o", "/dev/null", f"http://{address}/api/qxb/ping"])
            time.sleep(0.5)
            run_commands(first.text(), root, 1)
            os.kill(first.pid, signal.SIGINT)
            check(first.ended_within(STOP_BOUND, "SIGINT to its PID") == 0,
                  "SIGINT to its PID: the launcher's status is not the host's 0")
            check(closed(address), "SIGINT to its PID: the host's port still answers")

        # The second run: the same commands answer what the text says of a run after the first.
        second = launch("second.out", *free)
        address = served(second, "second run")
        if address:
            run_commands(second.text(), root, 2)
            os.kill(second.pid, signal.SIGTERM)
            check(second.ended_within(STOP_BOUND, "SIGTERM to its PID") == 0,
                  "SIGTERM to its PID: the launcher's status is not the host's 0")
            check(closed(address), "SIGTERM to its PID: the host's port still answers")

        # Ctrl-C in a terminal: SIGINT to the whole group.
        third = launch("third.out", *free)
        address = served(third, "third run")
        if address:
            os.killpg(third.pid, signal.SIGINT)
            check(third.ended_within(STOP_BOUND, "SIGINT to its group") == 0,
                  "SIGINT to its group: the launcher's status is not the host's 0")
            check(closed(address), "SIGINT to its group: the host's port still answers")

        # SIGTERM while the host starts: once the stand-ins listen, before the host's first line.
        siblings_out = os.path.join(demo, "logs", "siblings.out")
        os.remove(siblings_out)
        fourth = launch("fourth.out", *free)
        until = time.monotonic() + START_BOUND
        while time.monotonic() < until and fourth.process.poll() is None:
            if os.path.exists(siblings_out) and "listening on" in open(siblings_out).read():
                break
            time.sleep(0.01)
        os.kill(fourth.pid, signal.SIGTERM)
        fourth.ended_within(STOP_BOUND, "SIGTERM while starting")

        # A port that is taken: the host's, then the stand-ins'.
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = str(taken.getsockname()[1])
            for name, options in (("the host's port taken", ("--port", port, "--siblings-port", "0")),
                                  ("the stand-ins' port taken",
                                   ("--port", "0", "--siblings-port", port))):
                run = launch(name.replace(" ", "-") + ".out", *options)
                status = run.ended_within(START_BOUND, name)
                check(status == 1, f"{name}: the launcher exited {status}, not 1: {run.text()}")
                check("did not start" in run.text(), f"{name}: no error printed: {run.text()}")
    finally:
        for run in launches:
            run.kill()
    if failures:
        print(f"{len(failures)} check(s) failed; the files are in {root}")
        sys.exit(1)
    shutil.rmtree(root, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
