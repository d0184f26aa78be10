#!/usr/bin/env python3
"""How soon the page is back after its web process dies: with the vault's page
loaded and settled, the app's web processes are killed (SIGKILL, as the
out-of-memory killer would; timed on the wall clock just before the kill), and the
page that loads again reports when its script ran and when its own navigation
started (performance.timeOrigin). Each run is a fresh app; a kill comes only once
per run, so the 30 s rule never stands in. Goal: at most 1 s on top of the page's
own load.

    page_revival.py --kelvo build/kelvo [--runs N] [--out DIR]

Without a display of its own the script restarts itself inside
`dbus-run-session -- xvfb-run`."""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from e2e import INSIDE, App, Home, legal_version, wait_until, web_processes  # noqa: E402

GOAL_S = 1.0
SETTLE_SECONDS = 2.0
PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>Vault</title></head>
<body><h1>Vault</h1><script>
  fetch("/loaded", { method: "POST", body: JSON.stringify({
    ran: performance.timeOrigin + performance.now(), started: performance.timeOrigin }) });
</script></body></html>"""


class Server:
    """Serves the page at "/" and keeps every load's report, with when it came."""

    def __init__(self):
        self.loads = []
        self.changed = threading.Condition()
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(PAGE)))
                self.end_headers()
                self.wfile.write(PAGE)

            def do_POST(self):
                arrived = time.time()
                report = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
                self.send_response(204)
                self.end_headers()
                with server.changed:
                    server.loads.append(dict(report, arrived=arrived))
                    server.changed.notify_all()

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait_loads(self, count, timeout):
        with self.changed:
            self.changed.wait_for(lambda: len(self.loads) >= count, timeout)
            return list(self.loads)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def one_run(kelvo, out, index):
    """Gives (kill to the script of the page loaded again, that page's own load:
    its navigation's start to its script, kill to a new web process, kill to the
    navigation's start, the app's launch to its first navigation's start), in
    seconds."""
    scratch = tempfile.mkdtemp(prefix="kelvo-bench-revival-")
    home = Home(os.path.join(scratch, "home"))
    server = Server()
    home.write_settings("http://127.0.0.1:%d/" % server.port, legal_version())
    launched_at = time.time()
    app = App(kelvo, home, os.path.join(out, "bench-revival-app.log"))
    try:
        first = server.wait_loads(1, 60)
        if not first:
            raise RuntimeError("run %d: the vault did not load" % index)
        time.sleep(SETTLE_SECONDS)
        pids = wait_until(lambda: web_processes(app.process.pid), 10)
        if not pids:
            raise RuntimeError("run %d: no web process" % index)
        killed_at = time.time()
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        spawned = wait_until(lambda: set(web_processes(app.process.pid)) - set(pids), 30, 0.01)
        spawned_at = time.time()
        loads = server.wait_loads(2, 30)
        if len(loads) < 2 or not spawned:
            raise RuntimeError("run %d: the page did not come back" % index)
        again = loads[1]
        return (again["ran"] / 1000.0 - killed_at, (again["ran"] - again["started"]) / 1000.0,
                spawned_at - killed_at, again["started"] / 1000.0 - killed_at,
                first[0]["started"] / 1000.0 - launched_at)
    finally:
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
    back = [run[0] for run in runs]
    own = [run[1] for run in runs]
    extra = [run[0] - run[1] for run in runs]
    print("kill to the page loaded again, s: " + " ".join("%.3f" % t for t in back))
    print("the page's own load (navigation start to its script), s: " + " ".join("%.3f" % t for t in own))
    # Where the time on top goes: until a new web process exists (seen by polling
    # /proc every 10 ms), then until the page's navigation starts in it.
    print("kill to a new web process, s: " + " ".join("%.3f" % run[2] for run in runs))
    print("kill to the navigation's start, s: " + " ".join("%.3f" % run[3] for run in runs))
    # For scale: the same on a fresh start, the app's launch to its first page's
    # navigation start (the app's own start-up included).
    print("a fresh start: launch to the first navigation's start, s: " +
          " ".join("%.3f" % run[4] for run in runs))
    print("median: back after %.3f s, own load %.3f s, on top of it %.3f s (goal %.1f s): %s" % (
        statistics.median(back), statistics.median(own), statistics.median(extra), GOAL_S,
        "met" if statistics.median(extra) <= GOAL_S else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
