#!/usr/bin/env python3
"""Memory and file descriptors of the real app over a long run of bridge calls.

    soak.py --kelvo PATH [--calls N] [--every N] [--out DIR]

A stand-in server page on 127.0.0.1 is the app's stored server. Its script makes
`--calls` sequential bridge calls (100,000 by default) through every command a server
page may use: set_screen_protection (off, and on, which X11 refuses), open_in_browser
(the home's default browser is `true`, which opens nothing), set_presence (no Discord
is running), listening to a page event and unlistening, webauthn_get (refused before any
key is asked: an origin on an IP address has no rp.id) and webauthn_cancel, and a command
the page is not allowed. Every `--every` calls (10,000) it stops and the server samples the window
process's and the web process's proportional memory (PSS), private memory and open
file descriptors before it lets the page go on.

It prints each sample, the growth per `--every` calls, and the growth from call
20,000 (or the second sample; each end the median of three samples) to the last against the goal: at most 1 MiB in either
process. The app is then ended with SIGTERM, the way a session's logout ends it; when
it is a sanitized build its log is read for reports. The exit status is 1 when a call
went unanswered, an answer was not the expected one, the app did not leave with
status 0, or a sanitizer reported something; missing the memory goal is printed, not
failed (other programs on the machine move PSS).

Without a display of its own the script restarts itself inside `dbus-run-session --
xvfb-run`."""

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

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from e2e import SANITIZER_REPORT, legal_version, web_processes  # noqa: E402

INSIDE = "KELVO_SOAK_INSIDE"
GOAL_MIB = 1.0

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>soak</title></head>
<body style="background:#000;color:#fff">soak
<script>
"use strict";
const CALLS = %(calls)d, EVERY = %(every)d;
const tally = {};
const post = (path, body) => fetch(path, { method: "POST", body: JSON.stringify(body) });
function count(name, outcome) {
  const key = name + ":" + outcome;
  tally[key] = (tally[key] || 0) + 1;
}
async function settle(name, promise) {
  try {
    await promise;
    count(name, "ok");
  } catch (error) {
    count(name, String(error && error.message || error).slice(0, 80));
  }
}
// One call of a block of 20, each command at a fixed place in it.
async function call(i) {
  const bridge = window.kelvo;
  const slot = i %% 20;
  if (slot === 0) return settle("open_in_browser", bridge.invoke("open_in_browser", { path: "/opened?call=" + i }));
  if (slot === 5) return settle("set_presence", bridge.invoke("set_presence", { status: i %% 40 === 5 ? null : "browsing" }));
  if (slot === 10) {
    return settle("listen", bridge.listen("kelvo://lock", () => {}).then((unlisten) => unlisten()));
  }
  if (slot === 15) return settle("get_setup", bridge.invoke("get_setup", {}));
  // A security-key ceremony that the app refuses before any key is asked (an origin
  // on an IP address has no rp.id), and a cancel with no ceremony running.
  if (slot === 18) return settle("webauthn_get", bridge.invoke("webauthn_get", { publicKey: { challenge: "AAAA" } }));
  if (slot === 19) return settle("webauthn_cancel", bridge.invoke("webauthn_cancel", {}));
  return settle("set_screen_protection_" + (slot %% 4 === 1 ? "on" : "off"),
                bridge.invoke("set_screen_protection", { enabled: slot %% 4 === 1 }));
}
addEventListener("load", async () => {
  try {
    for (let i = 0; i < CALLS; i++) {
      if (i %% EVERY === 0) await post("/sample", { calls: i });
      await call(i);
    }
    await post("/sample", { calls: CALLS });
    await post("/done", { calls: CALLS, tally });
  } catch (error) {
    await post("/done", { error: String(error) });
  }
});
</script></body></html>
"""

# What each kind of call must answer on X11 with no Discord; anything else fails the run.
NOT_ALLOWED = "Command %s not allowed by the app's permissions"
EXPECTED = {
    "open_in_browser:ok", "set_presence:ok", "listen:ok", "set_screen_protection_off:ok",
    "set_screen_protection_on:This desktop can't hide windows from screen capture",
    "get_setup:" + NOT_ALLOWED % "get_setup",
    "webauthn_get:SecurityError: This is an invalid domain", "webauthn_cancel:ok",
}


def log(text):
    print(text, flush=True)


# --- processes ----------------------------------------------------------------------

def memory_kib(pid):
    """(PSS, private) of one process in KiB."""
    fields = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":"):
                    fields[parts[0][:-1]] = int(parts[1])
    except (OSError, ValueError):
        pass
    return fields.get("Pss", 0), fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)


def open_fds(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return -1


def sample(app_pid):
    webs = web_processes(app_pid)
    web = webs[0] if len(webs) == 1 else None
    window_pss, window_private = memory_kib(app_pid)
    web_pss, web_private = memory_kib(web) if web else (0, 0)
    return {"window_pss": window_pss, "window_private": window_private, "window_fds": open_fds(app_pid),
            "web_pss": web_pss, "web_private": web_private, "web_fds": open_fds(web) if web else -1,
            "web_processes": len(webs)}


# --- the stand-in server --------------------------------------------------------------

class SoakServer:
    def __init__(self, calls, every):
        self.page = (PAGE % {"calls": calls, "every": every}).encode()
        self.app_pid = None
        self.samples = []
        self.done = None
        self.changed = threading.Condition()
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                body = server.page if self.path == "/" else b""
                self.send_response(200 if body else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
                if self.path == "/sample":
                    # Taken before the answer: the page waits, so the numbers belong to
                    # exactly this many calls.
                    taken = dict(sample(server.app_pid), calls=body["calls"], at=time.monotonic())
                    with server.changed:
                        server.samples.append(taken)
                        server.changed.notify_all()
                    print_sample(server.samples)
                elif self.path == "/done":
                    with server.changed:
                        server.done = body
                        server.changed.notify_all()
                self.send_response(204)
                self.end_headers()

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait_done(self, timeout):
        with self.changed:
            self.changed.wait_for(lambda: self.done is not None, timeout)
            return self.done

    def progress(self):
        with self.changed:
            return len(self.samples)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def mib(kib):
    return kib / 1024.0


def print_sample(samples):
    s = samples[-1]
    line = "%8d calls  window PSS %7.2f MiB private %7.2f MiB fds %3d   web PSS %7.2f MiB private %7.2f MiB fds %3d" % (
        s["calls"], mib(s["window_pss"]), mib(s["window_private"]), s["window_fds"], mib(s["web_pss"]),
        mib(s["web_private"]), s["web_fds"])
    if len(samples) > 1:
        p = samples[-2]
        line += "   growth: window %+6.2f MiB, web %+6.2f MiB, %.1f s" % (
            mib(s["window_pss"] - p["window_pss"]), mib(s["web_pss"] - p["web_pss"]), s["at"] - p["at"])
    log(line)


# --- a home for the run -----------------------------------------------------------------

def make_home(root, server_url):
    config = os.path.join(root, ".config")
    data = os.path.join(root, ".local", "share")
    os.makedirs(os.path.join(config, "app.kelvo.desktop"))
    os.makedirs(os.path.join(data, "applications"))
    with open(os.path.join(config, "app.kelvo.desktop", "settings.json"), "w") as f:
        json.dump({"serverUrl": server_url, "acceptedVersion": legal_version()}, f)
    # The default browser: `true`, which opens nothing and ends at once.
    with open(os.path.join(data, "applications", "kelvo-soak-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Nothing\nNoDisplay=true\nExec=true %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=kelvo-soak-browser.desktop\n"
                "x-scheme-handler/https=kelvo-soak-browser.desktop\n")
    env = dict(os.environ)
    env.pop("KELVO_URL", None)
    env.update({"HOME": root, "XDG_CONFIG_HOME": config, "XDG_DATA_HOME": data,
                "XDG_CACHE_HOME": os.path.join(root, ".cache"), "XDG_DATA_DIRS": "/usr/share"})
    return env


def sanitizer_report(log_path):
    with open(log_path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    match = SANITIZER_REPORT.search(text)
    return text[max(0, match.start() - 200):match.start() + 8000] if match else None


def run(args):
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    log_path = os.path.join(out, "soak-app.log")
    server = SoakServer(args.calls, args.every)
    root = tempfile.mkdtemp(prefix="kelvo-soak-")
    failures = []
    app = None
    try:
        env = make_home(root, server.origin + "/")
        with open(log_path, "wb") as app_log:
            app = subprocess.Popen([args.kelvo], env=env, stdout=app_log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        server.app_pid = app.pid
        log("soak: %d calls, a sample every %d, app pid %d" % (args.calls, args.every, app.pid))
        # Bounded by progress: each block of calls must end within the stall limit.
        done = None
        seen = -1
        while done is None and app.poll() is None:
            done = server.wait_done(args.stall_seconds)
            now = server.progress()
            if done is None and now == seen:
                failures.append("no progress for %d s after %d samples" % (args.stall_seconds, now))
                break
            seen = now
        if done is None:
            failures.append("the page did not finish (app %s)" % ("running" if app.poll() is None else
                                                               "ended with %r" % app.returncode))
        elif "error" in done:
            failures.append("the page failed: %s" % done["error"])
        else:
            answered = sum(done["tally"].values())
            log("answers: " + ", ".join("%s %d" % (k, v) for k, v in sorted(done["tally"].items())))
            if answered != args.calls:
                failures.append("%d of %d calls answered" % (answered, args.calls))
            unexpected = sorted(set(done["tally"]) - EXPECTED)
            if unexpected:
                failures.append("unexpected answers: %r" % unexpected)
        report_growth(server.samples, args.every)
    finally:
        if app is not None:
            if app.poll() is None:
                os.kill(app.pid, signal.SIGTERM)
                try:
                    app.wait(args.exit_seconds)
                except subprocess.TimeoutExpired:
                    failures.append("the app did not end within %d s of SIGTERM" % args.exit_seconds)
            try:
                os.killpg(app.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            app.wait(10)
            if app.returncode != 0:
                failures.append("the app ended with %r, expected 0" % app.returncode)
        server.stop()
        shutil.rmtree(root, ignore_errors=True)
    report = sanitizer_report(log_path)
    if report:
        failures.append("the sanitizers reported (%s):\n%s" % (log_path, report))
    for failure in failures:
        log("FAIL " + failure)
    if not failures:
        log("PASS every call answered as expected; the app left with status 0")
    return 1 if failures else 0


def report_growth(samples, every):
    if len(samples) < 3:
        return
    start = next((s for s in samples if s["calls"] >= 20000), samples[1])
    if start is samples[-1]:
        start = samples[1]
    last = samples[-1]
    calls = last["calls"] - start["calls"]
    log("from call %d to %d (%d calls; each end the median of three samples):" % (start["calls"], last["calls"], calls))
    steady = [s for s in samples if s["calls"] >= start["calls"]]
    for process in ("window", "web"):
        blocks = sorted(mib(b[process + "_pss"] - a[process + "_pss"]) for a, b in zip(steady, steady[1:]))
        log("  %-6s PSS growth per %d calls, median of %d blocks: %+.2f MiB" % (
            process, every, len(blocks), blocks[len(blocks) // 2] if blocks else 0.0))
    # A single sample can be off by megabytes when other processes map or drop the
    # same libraries (PSS shares pages among their users), so each end of the span is
    # the median of three samples.
    def settled(group, key):
        return statistics.median(s[key] for s in group)
    head, tail = steady[:3], steady[-3:]
    for process in ("window", "web"):
        pss = mib(settled(tail, process + "_pss") - settled(head, process + "_pss"))
        private = mib(settled(tail, process + "_private") - settled(head, process + "_private"))
        per_block = pss * every / calls if calls else 0.0
        log("  %-6s PSS %+7.2f MiB (%+.3f MiB per %d calls), private %+7.2f MiB, fds %d -> %d   goal <= %.1f MiB: %s" % (
            process, pss, per_block, every, private, start[process + "_fds"], last[process + "_fds"], GOAL_MIB,
            "met" if pss <= GOAL_MIB else "MISSED"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kelvo", required=True)
    parser.add_argument("--calls", type=int, default=100000)
    parser.add_argument("--every", type=int, default=10000, help="calls between samples")
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "kelvo-soak"))
    parser.add_argument("--stall-seconds", type=int, default=120, help="longest wait for the next sample")
    parser.add_argument("--exit-seconds", type=int, default=60, help="longest wait for the exit after SIGTERM")
    args = parser.parse_args()

    if os.environ.get(INSIDE) != "1":
        for tool in ("dbus-run-session", "Xvfb"):
            if shutil.which(tool) is None:
                log("missing %s: run ./scripts/deps.sh" % tool)
                return 1
        env = dict(os.environ, **{INSIDE: "1"})
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        # Xvfb on a display it picks itself, apart from any run started at the same time.
        xvfb_run = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support",
                                "xvfb_run.py")
        command = ["dbus-run-session", "--", sys.executable, xvfb_run, "-s", "-screen 0 1280x1024x24 -nolisten tcp", "--",
                   sys.executable, os.path.abspath(__file__), "--kelvo", os.path.abspath(args.kelvo),
                   "--calls", str(args.calls), "--every", str(args.every), "--out", os.path.abspath(args.out),
                   "--stall-seconds", str(args.stall_seconds), "--exit-seconds", str(args.exit_seconds)]
        return subprocess.run(command, env=env).returncode
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
