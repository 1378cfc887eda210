"""A portal page in a real browser: Debian's Chromium, headless, driven over its DevTools protocol
(python3-websockets), calls the demo from a page of its own on another origin.

usage: browser.py SERVER MODULE SIBLINGS REPO OUT

SERVER and MODULE are those of one build folder (BUILD/host/qxb-server, BUILD/api/startup/qxb.so);
the demo's launcher (scripts/demo/launch.sh) serves them with SIBLINGS on free ports, its allowed
origins extended by --allow-origin with the page's. The page (browser_page.html) is served by a
small static server of this script on 127.0.0.1; from there it reads a worker's record with the
token (the browser asks a preflight first), reads a 401, files a vacation request as JSON, uploads
a change of personal data as FormData with a JPEG it draws on a canvas, and reads the income
statement's PDF as a Blob. The same page served as http://localhost:PORT, an origin the demo does
not allow, must find its read and its write blocked by the browser, the write never sent. The
host's access log shows the preflights and what reached it. A screenshot of each page is kept in
OUT. Every wait is bounded; only loopback addresses are used.
"""
import asyncio
import base64
import datetime
import functools
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import websockets

SERVER, MODULE, SIBLINGS, REPO, OUT = sys.argv[1:6]
BUILD = os.path.dirname(os.path.dirname(SERVER))
LAUNCHER = os.path.join(REPO, "scripts", "demo", "launch.sh")
HERE = os.path.dirname(os.path.abspath(__file__))
# Bounds for a busy machine: the first run of the launcher makes the demo databases, the sanitizer
# build answers slowly, and Chromium starts in seconds when the processors are shared.
START_BOUND = 240
BROWSER_BOUND = 90
STEP_BOUND = 120
STOP_BOUND = 60


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return "/usr/bin/chromium"


class Page(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_page(folder):
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Page, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def reset_signals():
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def wait_for(predicate, seconds, what):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise TimeoutError(f"{what} within {seconds} s")


class DevTools:
    """One page target's DevTools connection: commands by id, events kept in order."""

    def __init__(self, socket):
        self.socket = socket
        self.next_id = 0
        self.events = []

    async def send(self, method, params=None, timeout=STEP_BOUND):
        self.next_id += 1
        sent = self.next_id
        await self.socket.send(json.dumps({"id": sent, "method": method, "params": params or {}}))
        until = time.monotonic() + timeout
        while True:
            message = json.loads(await asyncio.wait_for(self.socket.recv(),
                                                        max(0.1, until - time.monotonic())))
            if message.get("id") == sent:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    async def event(self, method, timeout=STEP_BOUND):
        until = time.monotonic() + timeout
        while True:
            for i, message in enumerate(self.events):
                if message["method"] == method:
                    return self.events.pop(i)
            message = json.loads(await asyncio.wait_for(self.socket.recv(),
                                                        max(0.1, until - time.monotonic())))
            if "method" in message:
                self.events.append(message)

    async def open(self, url):
        self.events.clear()
        await self.send("Page.navigate", {"url": url})
        await self.event("Page.loadEventFired")

    async def evaluate(self, expression):
        result = await self.send("Runtime.evaluate", {
            "expression": expression, "awaitPromise": True, "returnByValue": True},
            timeout=STEP_BOUND * 3)
        if "exceptionDetails" in result:
            raise RuntimeError(json.dumps(result["exceptionDetails"])[:500])
        return result["result"].get("value")

    async def screenshot(self, path):
        shot = await self.send("Page.captureScreenshot", {"format": "png",
                                                          "captureBeyondViewport": True})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))


def start_browser(profile):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={profile}", "--remote-debugging-address=127.0.0.1",
             "--remote-debugging-port=0", "--window-size=1000,900"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses its sandbox to root
    process = subprocess.Popen([chromium(), *flags, "about:blank"], stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(profile, "..", "chromium.err"), "w"),
                               start_new_session=True)
    port_file = os.path.join(profile, "DevToolsActivePort")

    def port():
        if process.poll() is not None:
            raise RuntimeError(f"chromium ended with {process.returncode}")
        try:
            with open(port_file) as f:
                return f.readline().strip() or None
        except FileNotFoundError:
            return None
    devtools = f"http://127.0.0.1:{wait_for(port, BROWSER_BOUND, 'Chromium listening')}"

    def page_target():
        with urllib.request.urlopen(devtools + "/json/list", timeout=10) as answer:
            pages = [t for t in json.load(answer) if t["type"] == "page"]
        return pages[0]["webSocketDebuggerUrl"] if pages else None
    return process, wait_for(page_target, BROWSER_BOUND, "a page target")


def stop(process, group=True):
    """SIGTERM to the process's group (or to it alone, which stops what it started), then SIGKILL
    to the group after the bound."""
    if process.poll() is None:
        try:
            if group:
                os.killpg(process.pid, signal.SIGTERM)
            else:
                process.terminate()
        except ProcessLookupError:
            pass
        try:
            process.wait(STOP_BOUND)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def access_lines(demo):
    lines = []
    logs = os.path.join(demo, "bin", "logs")
    for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
        if name.startswith("access_"):
            with open(os.path.join(logs, name), errors="replace") as f:
                lines += f.read().splitlines()
    return lines


def requests_of(lines, method, path):
    return [line for line in lines if f'"{method} /api/qxb{path} ' in line]


async def drive(target, page_url, foreign_url, config, shots):
    async with websockets.connect(target, max_size=None, open_timeout=BROWSER_BOUND) as socket:
        tools = DevTools(socket)
        await tools.send("Page.enable")
        await tools.send("Runtime.enable")
        await tools.open(page_url)
        steps = await tools.evaluate(f"runSteps({json.dumps(config)})")
        await tools.screenshot(shots[0])
        await tools.open(foreign_url)
        steps += await tools.evaluate(f"runForeign({json.dumps(config)})")
        await tools.screenshot(shots[1])
        return steps


work = tempfile.mkdtemp(prefix="qxb-browser.")
os.makedirs(OUT, exist_ok=True)
site = os.path.join(work, "site")
os.makedirs(site)
shutil.copy(os.path.join(HERE, "browser_page.html"), os.path.join(site, "index.html"))
static = serve_page(site)
page_port = static.server_address[1]
page_origin = f"http://127.0.0.1:{page_port}"
launcher = browser = None
results = []


def check(ok, label, detail=""):
    print(f"{'ok  ' if ok else 'FAIL'}  {label}{': ' + detail if detail else ''}", flush=True)
    results.append(ok)


try:
    demo = os.path.join(work, "demo")
    out = os.path.join(work, "launch.out")
    launcher = subprocess.Popen(
        [LAUNCHER, BUILD, demo, "--siblings", SIBLINGS, "--port", "0", "--siblings-port", "0",
         "--allow-origin", page_origin],
        stdout=open(out, "w"), stderr=subprocess.STDOUT, start_new_session=True,
        preexec_fn=reset_signals)

    def started():
        if launcher.poll() is not None:
            raise RuntimeError("the launcher ended: " + open(out, errors="replace").read()[-2000:])
        text = open(out, errors="replace").read()
        return "TOKEN=" in text and "The service answers on " in text and text
    text = wait_for(started, START_BOUND, "the demo answering")
    api = text.split("The service answers on ")[1].split(" ")[0]
    token = text.split("TOKEN=")[1].split()[0]
    setup = json.load(open(os.path.join(demo, "files", "setup.json")))
    check(page_origin in setup["origensPermitidas"], "--allow-origin in files/setup.json",
          ", ".join(setup["origensPermitidas"]))

    today = datetime.date.today()
    rest_from = (today.replace(day=1) + datetime.timedelta(days=32)).replace(day=1)
    config = {
        "api": api, "token": token, "year": today.year - 1,
        "vacation": {"empresa": "001", "registro": "000103", "gozoini": rest_from.isoformat(),
                     "gozofim": (rest_from + datetime.timedelta(days=29)).isoformat(),
                     "diasabono": 0, "pagtoano": str(rest_from.year),
                     "pagtomes": f"{rest_from.month:02d}", "texto_solicitacao": "Viagem"},
        "change": {"registro": "000101", "entidade": "001", "form_id": 104,
                   "alteracoes": [{"coluna": "RG", "valor": "12345678"}],
                   "documentos": [{"documentos_selecionados": 1, "nomearq": "documento.jpg",
                                   "is_image": True}]},
    }
    profile = os.path.join(work, "profile")
    os.makedirs(profile)
    browser, target = start_browser(profile)
    shots = [os.path.join(OUT, "browser_page.png"), os.path.join(OUT, "browser_foreign_page.png")]
    steps = asyncio.run(asyncio.wait_for(
        drive(target, f"{page_origin}/index.html", f"http://localhost:{page_port}/index.html", config,
              shots), STEP_BOUND * 4))
    for result in steps:
        check(result["ok"], result["name"], result["detail"])

    # What reached the host, from its access log (written by its own thread: a moment late).
    def logged():
        lines = access_lines(demo)
        return len(requests_of(lines, "GET", "/informes/rendimentos/00000103756/001/"
                               + str(config["year"]))) and lines
    lines = wait_for(logged, 30, "the access log's lines")
    preflights = requests_of(lines, "OPTIONS", "/trabalhadores/001/000101")
    check(bool(preflights) and all('" 204 ' in line for line in preflights),
          "the read's preflight answered 204", preflights[0] if preflights else "none")
    check(bool(requests_of(lines, "OPTIONS", "/solicitacoes/ferias")),
          "the JSON request's preflight reached the host")
    check(len(requests_of(lines, "POST", "/solicitacoes/ferias")) == 1,
          "the foreign origin's write never sent (one POST of the vacation request)")
    for shot in shots:
        check(os.path.getsize(shot) > 1000, "screenshot", shot)
except Exception as error:  # a failure of the harness is a failure of the test
    check(False, "the browser test ran", f"{type(error).__name__}: {error}")
    for name in ("launch.out", "chromium.err"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            print(f"--- {name}\n" + open(path, errors="replace").read()[-1500:])
finally:
    if browser:
        stop(browser)
    if launcher:
        stop(launcher, group=False)
    static.shutdown()
    shutil.rmtree(work, ignore_errors=True)

failures = results.count(False) or (0 if results else 1)
print(f"{results.count(True)} passed, {failures} failed")
sys.exit(1 if failures else 0)
