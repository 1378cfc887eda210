"""What an administrator runs qxb-server with: --version, --check, a settings file that is wrong,
and the admin listener (/live, /ready, /metrics).

usage: operate.py SERVER MODULE SIBLINGS REPO [--fbserver]

On the demo's embedded databases it checks that
  - --version, the start line and the build's metric name the release and the commit that
    `git describe --always --dirty` names for REPO ("unknown" outside git);
  - a settings file that is not JSON, or gives a setting a value of the wrong type, stops the
    start with exit 1 and a line naming the file, the line and column, and the setting; --check
    says the same;
  - --check passes on a sound install, and fails, naming it, on a database that cannot be
    attached, a sibling service that does not answer, and a logs folder that cannot be written;
  - /live answers 200, /ready 200 and 503 naming the database that fails, and a scrape of /metrics
    passes `promtool check metrics` and counts answers by route pattern, never by raw path.
With --fbserver (the private Firebird server of tests/fbserver, its env file sourced; without it
the exit status is 77, skipped) the payroll database is on that server: a wrong password makes
--check fail and /ready answer 503, both naming the password's variable, and /ready answers 200
once the host runs with the right one.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import hardening
from hardening import Install, check



def described():
    done = subprocess.run(["git", "-C", hardening.REPO, "describe", "--always", "--dirty"],
                          capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 and done.stdout.strip() else "unknown"


def get(url, timeout=60):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def run(args, seconds=120):
    """Exit status and output (standard output and error together) of a run that must end."""
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=seconds)
    return done.returncode, done.stdout


def start_result(args, seconds=120):
    """Exit status and output of a host that must not start; "serving" (the host killed once it
    listens) when it does."""
    with tempfile.TemporaryFile("w+") as out:
        process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT)
        until = time.monotonic() + seconds
        while process.poll() is None and time.monotonic() < until:
            out.seek(0)
            if "listening on" in out.read():
                break
            time.sleep(0.05)
        code = process.poll()
        if code is None:
            process.kill()
            process.wait()
            code = "serving"
        out.seek(0)
        return code, out.read()


def write_setup(install, text):
    with open(os.path.join(install.root, "files", "setup.json"), "w") as f:
        f.write(text)


def setup_text(install):
    with open(os.path.join(install.root, "files", "setup.json")) as f:
        return f.read()


def module_args(install):
    return [hardening.SERVER, "--module", os.path.join(install.root, "bin", "qxb.so")]


def version(install):
    code, out = run([hardening.SERVER, "--version"])
    commit = described()
    print(f"--version: {out.strip()!r}; git describe: {commit!r}", flush=True)
    check(code == 0, f"--version exits {code}")
    check(re.fullmatch(r"qxb-server \d+\.\d+\.\d+\.\d+ \(" + re.escape(commit) + r"\)\n", out),
          f"--version does not name the release and {commit}: {out!r}")
    return commit


def broken_settings(install, sound):
    """Each broken file stops the start and fails --check, naming where and what."""
    lines = sound.splitlines()
    cases = [
        # A missing comma after the first setting, on the file's second line.
        ("missing comma", "\n".join([lines[0], lines[1].rstrip(",")] + lines[2:]),
         r"setup\.json:3:\d+: .*after the setting \"urlBase\""),
        ("wrong type", sound.replace('"urlBase":', '"timeoutHttp": "fast",\n  "urlBase":', 1),
         r"setup\.json:2:3: the setting \"timeoutHttp\" must be a whole number"),
        ("text as an object", sound.replace('"urlBaseExterna": ', '"urlBaseExterna": {"a": 1}, '
                                            '"x": ', 1),
         r"setup\.json:3:3: the setting \"urlBaseExterna\" must be text"),
    ]
    for name, text, expected in cases:
        write_setup(install, text)
        for mode in ("start", "--check"):
            args = module_args(install) + ["--port", "0"]
            code, out = run(args + [mode]) if mode == "--check" else start_result(args)
            found = [line for line in out.splitlines() if re.search(expected, line)]
            print(f"{name}, {mode}: exit {code}: {found[:1] or out.strip()[:300]}", flush=True)
            check(code == 1, f"{name}: {mode} exits {code}, not 1: {out[:500]}")
            check(found, f"{name}: {mode} names no line and column /{expected}/: {out[:500]}")
    write_setup(install, sound)


def checks(install, siblings_url):
    """--check on a sound install, then on each broken thing."""
    code, out = run(module_args(install) + ["--check"])
    print("--check, sound:\n" + out, flush=True)
    check(code == 0 and "FAIL" not in out, f"--check of a sound install: exit {code}: {out}")
    for what in ("settings ", "database QXB_Pooled", "database PZX_Pooled",
                 "authentication service", "notification service", "logs folder"):
        check(any(line.startswith(what) and line.endswith(": ok") for line in out.splitlines()),
              f"--check says nothing of {what!r}: {out}")
    sound = json.loads(setup_text(install))
    logs = os.path.join(install.root, "bin", "logs")
    cases = [
        ("a database file that does not exist", {"bancoQxb": "/nonexistent/qxb.fdb"}, None,
         ["database QXB_Pooled (\"bancoQxb\"): FAIL"]),
        ("no sibling services", {"urlBase": "http://127.0.0.1:9/"}, None,
         ["authentication service http://127.0.0.1:9/api/auth/: FAIL",
          "notification service http://127.0.0.1:9/api/notification/: FAIL"]),
        ("a logs folder that cannot be written", {}, "file", ["logs folder"]),
    ]
    for name, changes, logs_as, expected in cases:
        write_setup(install, json.dumps({**sound, **changes}))
        if logs_as:
            shutil.rmtree(logs, ignore_errors=True)
            open(logs, "w").close()
        code, out = run(module_args(install) + ["--check"])
        failed = [line for line in out.splitlines() if ": FAIL" in line]
        print(f"--check, {name}: exit {code}: {failed}", flush=True)
        check(code == 1, f"--check with {name} exits {code}: {out}")
        check(len(failed) == len(expected) and
              all(line.startswith(start) for line, start in zip(failed, expected)),
              f"--check with {name} does not name it alone: {out}")
        if logs_as:
            os.remove(logs)
            os.makedirs(logs)
    write_setup(install, json.dumps(sound))


def start_admin(install, out_name, env=None):
    args = module_args(install) + ["--port", "0", "--threads", "4", "--admin-port", "0"]
    saved = dict(os.environ)
    os.environ.update(env or {})
    try:
        server, line = install.start(args, out_name, "admin listening on")
    finally:
        os.environ.clear()
        os.environ.update(saved)
    with open(os.path.join(install.root, out_name)) as f:
        start_line = next(l for l in f if "qxb-server listening on" in l)
    base = "http://" + start_line.split("listening on ")[1].split(" ")[0] + "/api/qxb"
    admin = "http://" + line.split("listening on ")[1].split(" ")[0]
    return server, base, admin, start_line


def admin_listener(install, commit, token):
    server, base, admin, start_line = start_admin(install, "admin.out")
    check(f"({commit})" in start_line, f"the start line does not name {commit}: {start_line}")
    check(get(admin + "/live")[0] == 200, "/live does not answer 200")
    status, body = get(admin + "/ready")
    print(f"/ready: {status} {body.strip()!r}", flush=True)
    check(status == 200, f"/ready of a sound install: {status} {body}")
    check(get(admin + "/nothing")[0] == 404, "an unknown admin path does not answer 404")
    hardening.call(base, "/ping")
    hardening.call(base, "/trabalhadores/98765432100/contratos", token)
    status, metrics = get(admin + "/metrics")
    check(status == 200, f"/metrics answers {status}")
    promtool = subprocess.run(["promtool", "check", "metrics"], input=metrics, text=True,
                              capture_output=True)
    print(f"promtool check metrics: exit {promtool.returncode} {promtool.stdout.strip()}"
          f"{promtool.stderr.strip()}", flush=True)
    check(promtool.returncode == 0, f"promtool refuses the scrape: {promtool.stderr}\n{metrics}")
    for pattern in (r'qxb_build_info\{commit="' + re.escape(commit) + r'",version="[\d.]+"\} 1',
                    r'qxb_http_answers_total\{route="/api/qxb/ping",status_class="2xx"\} [1-9]',
                    r'qxb_http_answers_total\{route="/api/qxb/trabalhadores/:cpf/contratos",'
                    r'status_class="\dxx"\} [1-9]',
                    r"qxb_http_request_duration_seconds_count [1-9]",
                    r'qxb_db_pool_idle\{database="QXB_Pooled"\} \d',
                    r"qxb_connections_open \d", r"qxb_connections_evicted_total \d",
                    r"qxb_body_memory_bytes \d", r"qxb_db_calls_cut_total \d",
                    r'qxb_share_refusals_total\{dependency="database"\} \d'):
        check(re.search(pattern, metrics), f"no /{pattern}/ in the scrape:\n{metrics}")
    check("98765432100" not in metrics, "a raw request path is a label of the scrape")
    install.stop(server)

    sound = setup_text(install)
    write_setup(install, json.dumps({**json.loads(sound), "bancoPzx": "/nonexistent/pzx.fdb"}))
    server, _, admin, _ = start_admin(install, "admin-broken.out")
    status, body = get(admin + "/ready")
    print(f"/ready, a database missing: {status} {body.strip()!r}", flush=True)
    check(status == 503 and "database PZX_Pooled (\"bancoPzx\"): FAIL" in body,
          f"/ready with a missing database: {status} {body}")
    check(get(admin + "/live")[0] == 200, "/live does not answer 200 beside a failing /ready")
    install.stop(server)
    write_setup(install, sound)


def wrong_password(install):
    """The payroll database on the private server, with a wrong password and then the right one."""
    variable = "QXB_DB_PASSWORD_QXB"
    wrong = {variable: "wrong-" + os.environ[variable]}
    saved = os.environ[variable]
    os.environ.update(wrong)
    try:
        code, out = run(module_args(install) + ["--check"])
    finally:
        os.environ[variable] = saved
    failed = [line for line in out.splitlines() if ": FAIL" in line]
    print(f"--check, wrong password: exit {code}: {failed}", flush=True)
    check(code == 1 and any("QXB_Pooled" in l and variable in l for l in failed),
          f"--check with a wrong password does not name {variable}: {out}")
    server, _, admin, _ = start_admin(install, "password-wrong.out", wrong)
    status, body = get(admin + "/ready")
    print(f"/ready, wrong password: {status} {body.strip()!r}", flush=True)
    check(status == 503 and variable in body, f"/ready with a wrong password: {status} {body}")
    install.stop(server)
    server, _, admin, _ = start_admin(install, "password-right.out")
    status, body = get(admin + "/ready")
    print(f"/ready, right password: {status} {body.strip()!r}", flush=True)
    check(status == 200, f"/ready with the right password: {status} {body}")
    install.stop(server)


def main():
    if hardening.FBSERVER and not all(name in os.environ
                                      for name in ("QXB_FBSERVER_HOST", "QXB_FBSERVER_DIR")):
        print("SKIP: no test server: run tests/fbserver/start.sh and source its env file")
        sys.exit(hardening.SKIPPED)
    install = Install(tempfile.mkdtemp(prefix="qxb-operate-"))
    try:
        if not hardening.FBSERVER:
            subprocess.run([os.path.join(hardening.REPO, "db", "demo", "create-demo.sh"),
                            os.path.join(install.root, "data")], check=True,
                           stdout=subprocess.DEVNULL)
        siblings_url, token = install.siblings()
        install.setup(siblings_url)
        # One setting a line, as an administrator's editor keeps the file.
        write_setup(install, json.dumps(json.loads(setup_text(install)), indent=2))
        if hardening.FBSERVER:
            wrong_password(install)
        else:
            commit = version(install)
            broken_settings(install, setup_text(install))
            checks(install, siblings_url)
            admin_listener(install, commit, token)
    finally:
        install.kill_all()
    install.verdict()


if __name__ == "__main__":
    main()
