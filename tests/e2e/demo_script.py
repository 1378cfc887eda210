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
  SIGTERM or SIGINT to its PID at each step   exit within the bound, nothing of its group left:
    of its start: at once, during its         whatever it started ends, and a program started
    layout, once the stand-ins listen, sent   the moment the signal came is stopped too
    by the stand-ins' and by the host's
    program as each starts (a wrapper that
    signals its parent, then runs it)
  SIGINT to its PID, SIGINT ignored when it   exit 0 once everything ended (as a background job
    started (at each of those steps and       of a script starts it: `setsid bash run.sh &`)
    once served)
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


def ignore_sigint():
    # As in the background of a non-interactive shell: SIGINT ignored, SIGTERM at its default.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


class Launch:
    """One run of the launcher in a session of its own (its PID is its process group's)."""

    def __init__(self, demo, out, *options, build=BUILD, siblings=SIBLINGS,
                 preexec=reset_signals):
        self.out = out
        self.process = subprocess.Popen(
            [LAUNCHER, build, demo, "--siblings", siblings, *options],
            stdout=open(out, "w"), stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=preexec)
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
        """The processes of its group still running (not zombies, which its end leaves to
        init): PID and command line."""
        listing = subprocess.run(["ps", "-o", "pid=,stat=,args=", "-g", str(self.pid)],
                                 capture_output=True, text=True).stdout
        rows = [line.split(None, 2) for line in listing.splitlines() if line.strip()]
        return [f"{row[0]} {row[-1]}" for row in rows if not row[1].startswith("Z")]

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


def signalling(path, program, name):
    """A program at `path` that sends signal `name` to its parent (the launcher, which started it)
    and then runs `program`: the signal comes the moment the launcher has started it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nkill -{name[3:]} "$PPID"\nexec \'{os.path.abspath(program)}\' "$@"\n')
    os.chmod(path, 0o755)
    return path


def early_signals(root, demo, launch):
    """The launcher signalled at each step of its start; a table of (case, signal, when, how it
    was started). `when`: seconds after its start, "stand-ins" once they listen, or the program
    ("siblings" or "host") that sends the signal as it starts."""
    siblings_out = os.path.join(demo, "logs", "siblings.out")
    # A build folder whose host signals its parent before it runs, with the module of BUILD.
    host_build = os.path.join(root, "signalling-build")
    os.makedirs(os.path.join(host_build, "api", "startup"), exist_ok=True)
    module = os.path.join(host_build, "api", "startup", "qxb.so")
    if not os.path.exists(module):
        os.symlink(os.path.abspath(MODULE), module)
    cases = []
    for name, preexec in (("SIGTERM", reset_signals), ("SIGINT", reset_signals),
                          ("SIGINT", ignore_sigint)):
        started = "SIGINT ignored" if preexec is ignore_sigint else "defaults"
        # A signal ignored by whoever started it is lost until the launcher's first line has run.
        for when in (0, 0.3, "stand-ins", "siblings", "host")[preexec is ignore_sigint:]:
            cases.append((f"{name} {when} ({started})", name, when, preexec))
    for n, (what, name, when, preexec) in enumerate(cases):
        number = getattr(signal, name)
        build, siblings = BUILD, SIBLINGS
        if when == "host":
            build = host_build
            signalling(os.path.join(host_build, "host", "qxb-server"), SERVER, name)
        if when == "siblings":
            siblings = signalling(os.path.join(root, f"siblings-{n}"), SIBLINGS, name)
        if os.path.exists(siblings_out):
            os.remove(siblings_out)
        run = launch(f"early-{n}.out", "--port", "0", "--siblings-port", "0", build=build,
                     siblings=siblings, preexec=preexec)
        if isinstance(when, (int, float)):
            time.sleep(when)
            os.kill(run.pid, number)
        elif when == "stand-ins":
            until = time.monotonic() + START_BOUND
            while time.monotonic() < until and run.process.poll() is None:
                if os.path.exists(siblings_out) and "listening on" in open(siblings_out).read():
                    break
                time.sleep(0.01)
            os.kill(run.pid, number)
        run.ended_within(STOP_BOUND, f"{what}: early signal")


def main():
    root = tempfile.mkdtemp(prefix="qxb-demo-script-")
    demo = os.path.join(root, "demo")
    launches = []

    def launch(name, *options, **how):
        run = Launch(demo, os.path.join(root, name), *options, **how)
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

        # Started as a background job of a script, with SIGINT ignored: SIGINT to its PID.
        fourth = launch("fourth.out", *free, preexec=ignore_sigint)
        address = served(fourth, "SIGINT ignored on entry")
        if address:
            os.kill(fourth.pid, signal.SIGINT)
            check(fourth.ended_within(STOP_BOUND, "SIGINT ignored on entry, SIGINT to its PID")
                  == 0, "SIGINT ignored on entry: the launcher's status is not the host's 0")
            check(closed(address), "SIGINT ignored on entry: the host's port still answers")

        early_signals(root, demo, launch)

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
