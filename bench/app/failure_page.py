#!/usr/bin/env python3
"""How soon the failure page stands in for a server that failed: with the vault's
page loaded and settled, the page goes to another of the server's paths, whose
connection the stand-in server closes without answering (the failure, timed on
the wall clock just before the close); the failure page's first contentful paint,
which it holds back until its texts are in, is read afterwards from the page's own
paint timing through a WebDriver session. Goal: 100 ms.

    failure_page.py --kelvo build/kelvo [--runs N] [--out DIR]

Without a display of its own the script restarts itself inside
`dbus-run-session -- xvfb-run`."""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from e2e import INSIDE, App, Home, legal_version, wait_until  # noqa: E402
from webdriver_test import Driver  # noqa: E402

GOAL_MS = 100.0
SETTLE_SECONDS = 2.0
PAINTED = """
const paint = performance.getEntriesByName("first-contentful-paint")[0];
return location.href === "app://localhost/failure.html" && paint ?
    [performance.timeOrigin, performance.timeOrigin + paint.startTime] : null;
"""


class Server:
    """Serves the vault's page at "/"; takes a request for "/cut" and closes the
    connection unanswered, `failed_at` being when."""

    PAGE = b"<!doctype html><title>Vault</title><h1>Vault</h1>"

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.failed_at = None
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        with conn:
            while True:
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    request += chunk
                if request.split(b" ", 2)[1] == b"/cut":
                    self.failed_at = time.time()
                    return
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n"
                             % len(self.PAGE) + self.PAGE)

    def stop(self):
        self.sock.close()


def one_run(kelvo, out, index):
    """The app settled on the vault; the page then goes to a path whose connection is cut."""
    scratch = tempfile.mkdtemp(prefix="kelvo-bench-failure-")
    home = Home(os.path.join(scratch, "home"))
    server = Server()
    home.write_settings("http://127.0.0.1:%d/" % server.port, legal_version())
    app = App(kelvo, home, os.path.join(out, "bench-failure-app.log"), inspectable=True)
    driver = None
    try:
        driver = Driver(home.env(), os.path.join(out, "bench-failure-webdriver.log"), target=app.inspector)
        driver.start_session({}, timeout=60)
        if not wait_until(lambda: driver.command("GET", "/title") == "Vault", 30, 0.2):
            raise RuntimeError("run %d: the vault did not load" % index)
        time.sleep(SETTLE_SECONDS)
        driver.command("POST", "/execute/sync", {"script": "setTimeout(() => location.assign('/cut'), 0)", "args": []})
        painted = wait_until(lambda: driver.command("POST", "/execute/sync", {"script": PAINTED, "args": []}), 30, 0.2)
        if not painted or server.failed_at is None:
            raise RuntimeError("run %d: no failure page painted" % index)
        started, painted = painted
        return started - server.failed_at * 1000.0, painted - server.failed_at * 1000.0
    finally:
        if driver is not None:
            driver.close()
        app.stop()
        server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvo", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--out", default=None)
    args = parser.parse_args()
    out = os.path.abspath(args.out or os.path.join(os.path.dirname(os.path.abspath(args.kelvo)), "bench-out"))
    os.makedirs(out, exist_ok=True)

    if os.environ.get(INSIDE) != "1":
        env = dict(os.environ, **{INSIDE: "1"})
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        command = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24 -nolisten tcp -noreset",
                   sys.executable, os.path.abspath(__file__), "--kelvo", os.path.abspath(args.kelvo),
                   "--runs", str(args.runs), "--out", out]
        return subprocess.run(command, env=env).returncode

    runs = [one_run(os.path.abspath(args.kelvo), out, i) for i in range(args.runs)]
    times = [painted for _, painted in runs]
    median = statistics.median(times)
    # Where the time goes: until the failure page's navigation starts (the engine
    # noticing and the app answering), then the page's own until its first paint.
    print("failure to the failure page's navigation, ms: " + " ".join("%.1f" % s for s, _ in runs))
    print("failure to painted failure page, ms: " + " ".join("%.1f" % t for t in times))
    print("median %.1f ms, max %.1f ms (goal %.0f ms): %s" % (median, max(times), GOAL_MS,
                                                              "met" if median <= GOAL_MS else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
