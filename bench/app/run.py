#!/usr/bin/env python3
"""The app's performance measured from outside, side by side with its contenders.

    run.py --build DIR [--out DIR] [--runs N] [--bridge-runs N] [--calls N] [--only NAME]

1. start: spawn to the first paint of one small loopback page and the process tree's
   proportional memory (PSS) after it settled, for the app (the page is its stored
   server), the app's first start (its packaged setup wizard), bare WebKitGTK
   windows (default, compositing off, compositing off in the bubblewrap sandbox)
   and Chromium in app mode, runs interleaved; then the app started with --hidden
   (nothing painted: memory once the page has loaded) and the time from the menu's "Quit Kelvo" to the process's exit;
2. bridge: a trivial command's round trip from the page, the app's bridge against the
   engine's bare reply message, runs interleaved;
3. assets: serving the packaged pages (bench_packaged_assets).

The ratios against the goals are printed at the end.

Without a display of its own the script restarts itself inside dbus-run-session and
starts its own Xvfb. Every wait is bounded and every started program is stopped."""

import argparse
import json
import os
import re
import select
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
INSIDE = "KELVO_BENCH_APP_INSIDE"
SETTLE_SECONDS = 2.0
PAINT_TIMEOUT = 30.0
SCREEN = "1600x1000x24"
CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--window-size=1280,820",
                  "--window-position=0,0"]

# Ratios the app must stay under; the bare window is WebKit's default (unsandboxed).
GOALS = {"paint_bare": 1.0, "paint_chromium": 0.80, "pss_bare": 0.70, "pss_chromium": 0.55,
         "hidden_pss_bare": 0.70, "bridge": 1.0, "quit_s": 0.3}

# The page every contender shows: a dark rail with bright text, which paint_watch
# recognises, and a report to the server once it has loaded.
START_PAGE = b"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Vault</title>
<style>
  html, body { margin: 0; height: 100%; background: #000; color: #f5f5f5; font: 15px sans-serif; }
  main { display: grid; grid-template-columns: 260px 1fr; height: 100%; }
  aside { background: #0b0b0b; padding: 36px 28px; }
  .mark { display: inline-block; width: 12px; height: 26px; background: #fff; vertical-align: middle; }
  .brand { font-weight: 700; font-size: 20px; letter-spacing: .3em; margin-left: 10px; vertical-align: middle; }
  section { padding: 56px 64px; }
  h1 { font-size: 38px; margin: 0 0 12px; }
  p { color: #a3a3a3; max-width: 520px; }
</style></head>
<body><main><aside><span class="mark"></span><span class="brand">KELVO</span></aside>
<section><h1>Your vault</h1><p>Search, open and fill the items of your vault.</p></section></main>
<script>addEventListener("load", () => fetch("/", { method: "POST", body: '{"kind":"loaded"}' }));</script>
</body></html>
"""


def legal_version():
    with open(os.path.join(SOURCE, "assets", "legal.json"), encoding="utf-8") as f:
        return json.load(f)["version"]


def log(text):
    print(text, flush=True)


# --- processes ----------------------------------------------------------------------

def proc_table():
    """pid -> (ppid, session id, command name) for every process now."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        close = stat.rfind(")")
        fields = stat[close + 2:].split()
        table[int(name)] = (int(fields[1]), int(fields[3]), stat[stat.find("(") + 1:close])
    return table


def process_tree(root, table=None):
    """The root, everything descended from it, and anything left in its session."""
    table = table or proc_table()
    members = {root} | {pid for pid, (_, sid, _) in table.items() if sid == root}
    grown = True
    while grown:
        grown = False
        for pid, (ppid, _, _) in table.items():
            if ppid in members and pid not in members:
                members.add(pid)
                grown = True
    return {pid: table[pid][2] for pid in members if pid in table}


def memory_kib(pid):
    """(PSS, RSS, USS) of one process in KiB; USS is its private pages only."""
    fields = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid, encoding="utf-8") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":"):
                    fields[parts[0][:-1]] = int(parts[1])
    except (OSError, ValueError):
        pass
    return (fields.get("Pss", 0), fields.get("Rss", 0),
            fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0))


def pss_kib(pid):
    return memory_kib(pid)[0]


# Programs whose pages a contender shares: other copies running elsewhere on the
# machine split the shared pages with it and lower its PSS.
SHARERS = ("WebKitWebProces", "WebKitNetworkPr", "kelvo", "bench_bare_webv", "chromium")


def foreign_sharers(table, ours):
    return sum(1 for pid, (_, _, comm) in table.items() if comm in SHARERS and pid not in ours)


def stop_tree(process, timeout=5.0):
    """SIGTERM to the process group and tree, then SIGKILL to whatever is left."""
    pids = set(process_tree(process.pid))
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except OSError:
            pass
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            process.poll()
            pids = {pid for pid in pids if os.path.exists("/proc/%d" % pid) and not is_zombie(pid)}
            if not pids:
                break
            time.sleep(0.05)
        if not pids:
            break
    try:
        process.wait(2)
    except subprocess.TimeoutExpired:
        pass


def is_zombie(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8", errors="replace") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def read_line(stream, timeout):
    ready, _, _ = select.select([stream], [], [], timeout)
    return stream.readline().decode().strip() if ready else ""


# --- an isolated home for one run -------------------------------------------------

class Home:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kelvo-bench-")
        self.config = os.path.join(self.root, ".config")
        os.makedirs(self.config)

    def write_settings(self, server_url):
        folder = os.path.join(self.config, "app.kelvo.desktop")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as f:
            f.write('{\n  "serverUrl": "%s",\n  "acceptedVersion": "%s"\n}\n' % (server_url, legal_version()))

    def env(self):
        env = dict(os.environ)
        env.pop("KELVO_URL", None)
        env.update({"HOME": self.root, "XDG_CONFIG_HOME": self.config,
                    "XDG_DATA_HOME": os.path.join(self.root, ".local", "share"),
                    "XDG_CACHE_HOME": os.path.join(self.root, ".cache"), "XDG_DATA_DIRS": "/usr/share"})
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def start(command, home, log_path):
    with open(log_path, "ab") as out:
        return subprocess.Popen(command, env=home.env(), stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True)


# --- servers -------------------------------------------------------------------------

def serve(handler):
    httpd = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd, "http://127.0.0.1:%d" % httpd.server_address[1]


class PageServer:
    """One page at "/" on 127.0.0.1, and the JSON reports its script posts back."""

    def __init__(self, page, headers=()):
        self.page = page
        self.reports = []
        self.received = 0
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
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with server.changed:
                    try:
                        server.reports.append(json.loads(body))
                    except ValueError:
                        server.reports.append({"kind": "malformed"})
                    server.received += 1
                    server.changed.notify_all()
                self.send_response(204)
                self.end_headers()

        self.httpd, self.origin = serve(Handler)
        self.url = self.origin + "/"

    def wait_for_report_after(self, seen, timeout):
        """True once more than `seen` reports have arrived."""
        with self.changed:
            return self.changed.wait_for(lambda: self.received > seen, timeout)

    def take_report(self, timeout):
        with self.changed:
            self.changed.wait_for(lambda: self.reports, timeout)
            return self.reports.pop(0) if self.reports else None


# The page times every call with performance.now() and posts the times back. Through
# the app: window.kelvo.invoke; in the bare window: WebKit's own reply message.
BRIDGE_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>bridge round trip</title>
<style>body { background: #222; color: #eee; font: 20px sans-serif; margin: 40px; }</style></head>
<body><p id="state">waiting</p><script>
(async () => {
  const report = (value) => fetch("/report", { method: "POST", body: JSON.stringify(value) });
  try {
    await new Promise((resolve) => setTimeout(resolve, __PAUSE__));
    const handlers = window.webkit && window.webkit.messageHandlers;
    const kind = window.kelvo ? "kelvo" : (handlers && handlers.bench ? "bare" : "none");
    const call = kind === "kelvo"
      ? () => window.kelvo.invoke("set_screen_protection", { enabled: false })
      : () => handlers.bench.postMessage({ cmd: "set_screen_protection", args: { enabled: false } });
    const first = await call().then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
    for (let i = 0; i < __WARMUP__; i++) await call();
    const times = new Array(__CALLS__);
    for (let i = 0; i < times.length; i++) {
      const t = performance.now();
      await call();
      times[i] = performance.now() - t;
    }
    // The same calls timed as one block: the mean without the clock's granularity.
    const blockStart = performance.now();
    for (let i = 0; i < __CALLS__; i++) await call();
    const blockMean = (performance.now() - blockStart) / __CALLS__;
    document.getElementById("state").textContent = "done";
    await report({ kind, first, times, blockMean, isolated: self.crossOriginIsolated === true });
  } catch (error) {
    await report({ kind: "error", error: String(error) });
  }
})();
</script></body></html>
"""


def bridge_page(calls, warmup, pause_ms):
    return (BRIDGE_PAGE.replace("__CALLS__", str(calls)).replace("__WARMUP__", str(warmup))
            .replace("__PAUSE__", str(pause_ms)).encode())


# Cross-origin isolation gives performance.now() its fine resolution.
ISOLATED = (("Cross-Origin-Opener-Policy", "same-origin"), ("Cross-Origin-Embedder-Policy", "require-corp"))


# --- statistics ----------------------------------------------------------------------

def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    rank = fraction * (len(ordered) - 1)
    low = int(rank)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (rank - low)


def median(values):
    return statistics.median(values) if values else float("nan")


def grouped_median(values):
    """The median of values read off a clock with a coarse step, interpolated within
    the step that holds it (grouped-data median)."""
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    steps = [b - a for a, b in zip(ordered, ordered[1:]) if b - a > 1e-6]
    step = min(steps) if steps else 0.0
    middle = ordered[len(ordered) // 2]
    if step == 0:
        return middle
    below = sum(1 for v in ordered if v < middle - step / 2)
    inside = sum(1 for v in ordered if abs(v - middle) <= step / 2)
    return middle - step / 2 + (len(ordered) / 2 - below) / inside * step


def clock_step(values):
    ordered = sorted(set(round(v, 3) for v in values))
    steps = [b - a for a, b in zip(ordered, ordered[1:]) if b - a > 1e-6]
    return min(steps) if steps else float("nan")


def spread(values, fmt="%.0f"):
    if not values:
        return "-"
    return (fmt + " [" + fmt + ".." + fmt + "]") % (median(values), min(values), max(values))


# --- 1. start to first paint and memory -------------------------------------------------

class StartBench:
    def __init__(self, args, page):
        self.args = args
        self.page = page
        url = page.url

        def app(home):
            home.write_settings(url)
            return [args.kelvo]

        def wizard(home):
            # No settings yet: the app opens on its packaged setup wizard.
            return [args.kelvo]

        self.contenders = {
            "app": app,
            "wizard": wizard,
            "bare": lambda home: [args.bare, url],
            "bare-nc": lambda home: [args.bare, "--no-compositing", url],
            "bare-nc-sb": lambda home: [args.bare, "--no-compositing", "--sandbox", url],
            "chromium": lambda home: ["chromium", "--app=" + url,
                                      "--user-data-dir=" + os.path.join(home.root, "chromium-profile"),
                                      *CHROMIUM_FLAGS],
        }
        self.results = {name: {"paint": [], "mapped": [], "pss": [], "rss": [], "uss": [], "sharers": [],
                                "outside": [], "procs": []}
                        for name in self.contenders}
        self.failures = {name: 0 for name in self.contenders}

    def one_run(self, name, record, dump=None):
        self.args.display.ensure()
        home = Home()
        watch_cmd = [self.args.watch, "--timeout", str(PAINT_TIMEOUT)] + (["--dump", dump] if dump else [])
        with open(os.path.join(self.args.out, "paint-watch.log"), "ab") as errors:
            watcher = subprocess.Popen(watch_cmd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=errors)
        process = None
        try:
            line = read_line(watcher.stdout, 10)
            if line != "ready":
                raise RuntimeError("paint_watch did not start: %r" % line)
            before = set(proc_table())
            started = time.monotonic()
            process = start(self.contenders[name](home), home, os.path.join(self.args.out, "start-%s.log" % name))
            line = read_line(watcher.stdout, PAINT_TIMEOUT + 5)
            if not line.startswith("mapped "):
                raise RuntimeError("no first paint: %r" % line)
            fields = line.split()
            mapped_ms = (float(fields[1]) - started) * 1000
            paint_ms = (float(fields[3]) - started) * 1000
            time.sleep(SETTLE_SECONDS)
            if process.poll() is not None:
                raise RuntimeError("ended with %r" % process.returncode)
            table = proc_table()
            tree = process_tree(process.pid, table)
            memory = {pid: memory_kib(pid) for pid in tree}
            per_process = {pid: (comm, memory[pid][0]) for pid, comm in tree.items()}
            # New processes of this benchmark's own session (D-Bus activated services
            # such as the accessibility bus) that are not in the contender's tree.
            ours = process_tree(os.getppid(), table)
            sharers = foreign_sharers(table, ours)
            outside = {pid: (table[pid][2], pss_kib(pid)) for pid in set(ours) - before - set(tree)
                       if pid != watcher.pid}
            if record:
                r = self.results[name]
                r["paint"].append(paint_ms)
                r["mapped"].append(mapped_ms)
                r["pss"].append(sum(k for _, k in per_process.values()) / 1024)
                r["rss"].append(sum(m[1] for m in memory.values()) / 1024)
                r["uss"].append(sum(m[2] for m in memory.values()) / 1024)
                r["sharers"].append(sharers)
                r["outside"].append(sum(k for _, k in outside.values()) / 1024)
                r["procs"].append(sorted(per_process.values(), key=lambda x: -x[1]))
            log("  %-8s mapped %6.0f ms  painted %6.0f ms  PSS %6.1f MiB  USS %6.1f  RSS %6.1f  in %d processes "
                "(%s)%s" % (
                name, mapped_ms, paint_ms, sum(k for _, k in per_process.values()) / 1024,
                sum(m[2] for m in memory.values()) / 1024, sum(m[1] for m in memory.values()) / 1024,
                len(per_process),
                ", ".join("%s %.1f" % (c, k / 1024) for c, k in sorted(per_process.values(), key=lambda x: -x[1])),
                "" if record else "  [warm-up, not counted]"))
            if sharers:
                log("           %d copies of these programs ran elsewhere on the machine (they lower PSS)" % sharers)
            if outside:
                log("           started outside its tree: %s" % ", ".join(
                    "%s %.1f" % (c, k / 1024) for c, k in outside.values()))
        except RuntimeError as error:
            self.failures[name] += 1
            log("  %-8s FAILED: %s" % (name, error))
        finally:
            if process is not None:
                stop_tree(process)
            if watcher.poll() is None:
                watcher.kill()
            watcher.wait(5)
            home.remove()

    def run(self):
        names = list(self.contenders)
        for round_index in range(self.args.warmup + self.args.runs):
            record = round_index >= self.args.warmup
            log("round %d%s" % (round_index + 1, "" if record else " (warm-up)"))
            # Rotate the order so no contender always goes first.
            order = names[round_index % len(names):] + names[:round_index % len(names)]
            for name in order:
                dump = os.path.join(self.args.out, "first-paint-%s.ppm" % name) if round_index == self.args.warmup else None
                self.one_run(name, record, dump)


# --- the tray menu, as a StatusNotifier host clicks it ------------------------------------

APP_BUS_NAME = "app.kelvo.desktop"
MENU_PATH = "/org/ayatana/NotificationItem/kelvo/Menu"


def menu_item_id(label, timeout=15.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        out = subprocess.run(["gdbus", "call", "--session", "--dest", APP_BUS_NAME, "--object-path", MENU_PATH,
                              "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", '["label"]'],
                             capture_output=True, text=True, timeout=10)
        found = re.search(r"<\((\d+), \{'label': <'%s'>" % re.escape(label), out.stdout)
        if found:
            return found.group(1)
        time.sleep(0.1)
    return None


def click_menu_item(item_id):
    return subprocess.run(["gdbus", "call", "--session", "--dest", APP_BUS_NAME, "--object-path", MENU_PATH,
                           "--method", "com.canonical.dbusmenu.Event", "--", item_id, "clicked", "<int32 0>", "0"],
                          capture_output=True, text=True, timeout=10)


# --- 1b. hidden start and quit ------------------------------------------------------------

class HiddenAndQuitBench:
    """The open-at-login start (--hidden: nothing painted, memory once the page has
    loaded) and "Quit Kelvo" to process exit."""

    def __init__(self, args, page):
        self.args = args
        self.page = page
        self.hidden_pss = []
        self.quit_s = []
        self.failures = {"hidden": 0, "quit": 0}

    def start_app(self, home, hidden, label):
        home.write_settings(self.page.url)
        seen = self.page.received
        process = start([self.args.kelvo] + (["--hidden"] if hidden else []), home,
                        os.path.join(self.args.out, "%s.log" % label))
        if not self.page.wait_for_report_after(seen, PAINT_TIMEOUT):
            raise RuntimeError("the page never reported its load")
        return process

    def hidden_run(self, record):
        self.args.display.ensure()
        home, process = Home(), None
        try:
            process = self.start_app(home, True, "hidden")
            time.sleep(SETTLE_SECONDS)
            if process.poll() is not None:
                raise RuntimeError("ended with %r" % process.returncode)
            tree = process_tree(process.pid)
            pss = sum(pss_kib(pid) for pid in tree) / 1024
            if record:
                self.hidden_pss.append(pss)
            log("  hidden   PSS %6.1f MiB in %d processes%s" % (pss, len(tree), "" if record else "  [warm-up]"))
        except RuntimeError as error:
            self.failures["hidden"] += 1
            log("  hidden   FAILED: %s" % error)
        finally:
            if process is not None:
                stop_tree(process)
            home.remove()

    def quit_run(self, record):
        self.args.display.ensure()
        home, process = Home(), None
        try:
            process = self.start_app(home, False, "quit")
            item = menu_item_id("Quit Kelvo")
            if item is None:
                raise RuntimeError("no \"Quit Kelvo\" in the exported tray menu")
            time.sleep(1.0)
            clicked = time.monotonic()
            click_menu_item(item)
            try:
                code = process.wait(10)
            except subprocess.TimeoutExpired:
                raise RuntimeError("still running 10 s after \"Quit Kelvo\"")
            seconds = time.monotonic() - clicked
            if code != 0:
                raise RuntimeError("exit status %r" % code)
            if record:
                self.quit_s.append(seconds)
            log("  quit     %6.0f ms from the click to the exit%s" % (seconds * 1000, "" if record else "  [warm-up]"))
        except RuntimeError as error:
            self.failures["quit"] += 1
            log("  quit     FAILED: %s" % error)
        finally:
            if process is not None:
                stop_tree(process)
            home.remove()

    def run(self):
        for round_index in range(self.args.warmup + self.args.runs):
            record = round_index >= self.args.warmup
            log("round %d%s" % (round_index + 1, "" if record else " (warm-up)"))
            self.hidden_run(record)
            self.quit_run(record)


# --- 2. bridge round trip ---------------------------------------------------------------

class BridgeBench:
    def __init__(self, args):
        self.args = args
        self.server = PageServer(bridge_page(args.calls, args.warmup_calls, 1000), ISOLATED)
        self.results = {"app": [], "bare": []}
        self.block_means = {"app": [], "bare": []}
        self.firsts = {}

    def one_run(self, name, record):
        self.args.display.ensure()
        home = Home()
        if name == "app":
            home.write_settings(self.server.origin + "/")
            command = [self.args.kelvo]
        else:
            command = [self.args.bare, "--reply", self.server.origin + "/"]
        process = start(command, home, os.path.join(self.args.out, "bridge-%s.log" % name))
        try:
            report = self.server.take_report(60)
            if not report or report.get("kind") not in ("kelvo", "bare"):
                log("  %-5s FAILED: %r" % (name, report))
                return
            expected = "kelvo" if name == "app" else "bare"
            if report["kind"] != expected:
                log("  %-5s FAILED: the page used %s" % (name, report["kind"]))
                return
            times_us = [t * 1000 for t in report["times"]]
            self.firsts[name] = report["first"]
            log("  %-5s median %7.1f us (interpolated %7.1f)  p99 %7.1f us  block mean %7.1f us  (%d calls, "
                "clock step %.0f us, cross-origin isolated %s; first answer %s)%s" % (
                    name, median(times_us), grouped_median(times_us), percentile(times_us, 0.99),
                    report["blockMean"] * 1000, len(times_us), clock_step(times_us), report.get("isolated"),
                    json.dumps(report["first"]), "" if record else "  [warm-up, not counted]"))
            if record:
                self.results[name].append(times_us)
                self.block_means[name].append(report["blockMean"] * 1000)
        finally:
            stop_tree(process)
            home.remove()

    def run(self):
        for round_index in range(self.args.warmup + self.args.bridge_runs):
            record = round_index >= self.args.warmup
            log("round %d%s" % (round_index + 1, "" if record else " (warm-up)"))
            for name in (("app", "bare") if round_index % 2 == 0 else ("bare", "app")):
                self.one_run(name, record)


# --- the report --------------------------------------------------------------------------

def ratio_line(label, value, goal, lower_is_better=True):
    if value != value:  # nan
        return "  %-44s   n/a" % label
    met = value <= goal if lower_is_better else value >= goal
    return "  %-44s %6.2f   goal <= %.2f   %s" % (label, value, goal, "met" if met else
                                                 "MISSED by %.0f%%" % ((value / goal - 1) * 100))


def report_start(bench):
    r = bench.results
    log("\n== 1. Start to first paint of the loopback page, and memory after %.0f s (medians of %d runs [min..max]) ==" % (
        SETTLE_SECONDS, bench.args.runs))
    log("  %-10s %18s %20s %22s %22s %22s %7s" % ("", "window mapped ms", "first paint ms", "tree PSS MiB",
                                                 "tree USS MiB", "tree RSS MiB", "failed"))
    for name in bench.contenders:
        log("  %-10s %18s %20s %22s %22s %22s %7d" % (
            name, spread(r[name]["mapped"]), spread(r[name]["paint"]), spread(r[name]["pss"], "%.1f"),
            spread(r[name]["uss"], "%.1f"), spread(r[name]["rss"], "%.1f"), bench.failures[name]))
    clean = {n: [p for p, s in zip(r[n]["pss"], r[n]["sharers"]) if s == 0] for n in bench.contenders}
    if any(len(clean[n]) != len(r[n]["pss"]) for n in bench.contenders):
        log("  PSS of the runs with no copy of the same programs running elsewhere on the machine: " + ", ".join(
            "%s %s (%d runs)" % (n, "%.1f" % median(clean[n]) if clean[n] else "-", len(clean[n]))
            for n in bench.contenders))
    for name in bench.contenders:
        outside = r[name]["outside"]
        if outside and max(outside) > 0:
            log("  %s: processes started outside its tree during the run (not counted): median %.1f MiB" % (
                name, median(outside)))
    log("  typical process tree (the run with the median PSS):")
    for name in bench.contenders:
        runs = sorted(zip(r[name]["pss"], r[name]["procs"]))
        if runs:
            total, procs = runs[len(runs) // 2]
            log("    %-9s %6.1f MiB = %s" % (name, total, " + ".join("%s %.1f" % (c, k / 1024) for c, k in procs)))
    paint = {n: median(r[n]["paint"]) for n in bench.contenders}
    pss = {n: median(r[n]["pss"]) for n in bench.contenders}
    log("  ratios:")
    log(ratio_line("first paint app (sandboxed) / bare default", paint["app"] / paint["bare"], GOALS["paint_bare"]))
    log(ratio_line("first paint app / Chromium", paint["app"] / paint["chromium"], GOALS["paint_chromium"]))
    log("  %-44s %6.2f" % ("first paint app / bare, compositing off", paint["app"] / paint["bare-nc"]))
    log("  %-44s %6.2f" % ("first paint app / bare, comp. off, sandbox", paint["app"] / paint["bare-nc-sb"]))
    log("  %-44s %6.0f ms" % ("the sandbox's cost to the bare window", paint["bare-nc-sb"] - paint["bare-nc"]))
    log("  %-44s %6.0f ms" % ("first paint of the setup wizard (packaged)", paint["wizard"]))
    log(ratio_line("PSS app / bare default", pss["app"] / pss["bare"], GOALS["pss_bare"]))
    log(ratio_line("PSS app / Chromium", pss["app"] / pss["chromium"], GOALS["pss_chromium"]))
    log("  %-44s %6.2f" % ("PSS app / bare, comp. off, sandbox", pss["app"] / pss["bare-nc-sb"]))
    uss = {n: median(r[n]["uss"]) for n in bench.contenders}
    log("  %-44s %6.2f" % ("USS app / bare default", uss["app"] / uss["bare"]))
    log("  %-44s %6.2f" % ("USS app / Chromium", uss["app"] / uss["chromium"]))
    return {"paint_ms": paint, "pss_mib": pss, "uss_mib": uss,
            "mapped_ms": {n: median(r[n]["mapped"]) for n in bench.contenders}}


def report_hidden_quit(bench, bare_pss):
    log("\n== 1b. Hidden start (--hidden) and quit (medians of %d runs [min..max]) ==" % bench.args.runs)
    log("  hidden start, tree PSS after the page loaded: %s MiB  (failed %d)" % (
        spread(bench.hidden_pss, "%.1f"), bench.failures["hidden"]))
    log("  \"Quit Kelvo\" to process exit: %s ms  (failed %d)" % (
        spread([q * 1000 for q in bench.quit_s]), bench.failures["quit"]))
    log("  ratios:")
    log(ratio_line("hidden PSS / bare default showing the page", median(bench.hidden_pss) / bare_pss,
                   GOALS["hidden_pss_bare"]))
    log(ratio_line("quit, seconds (median)", median(bench.quit_s), GOALS["quit_s"]))
    log(ratio_line("quit, seconds (slowest)", max(bench.quit_s) if bench.quit_s else float("nan"), GOALS["quit_s"]))
    return {"hidden_pss_mib": median(bench.hidden_pss), "quit_s": median(bench.quit_s),
            "quit_max_s": max(bench.quit_s) if bench.quit_s else None}


def report_bridge(bench):
    log("\n== 2. Bridge round trip of set_screen_protection {enabled: false} (%d runs x %d calls each) ==" % (
        bench.args.bridge_runs, bench.args.calls))
    figures = {}
    for name in ("app", "bare"):
        runs = bench.results[name]
        pooled = [t for run in runs for t in run]
        figures[name] = {"median": median(pooled), "median_interpolated": grouped_median(pooled),
                         "p99": percentile(pooled, 0.99), "p999": percentile(pooled, 0.999),
                         "run_medians": [median(run) for run in runs], "block": median(bench.block_means[name]),
                         "calls": len(pooled), "clock_step": clock_step(pooled)}
        f = figures[name]
        log("  %-5s median %6.1f us (interpolated %6.1f)  p99 %7.1f us  p99.9 %7.1f us  mean of timed blocks "
            "%6.1f us  per-run medians %s  (%d calls, clock step %.0f us)" % (
                name, f["median"], f["median_interpolated"], f["p99"], f["p999"], f["block"],
                "/".join("%.0f" % m for m in f["run_medians"]), f["calls"], f["clock_step"]))
    if all(bench.results[n] for n in ("app", "bare")):
        log("  ratios (app bridge / engine's bare reply message):")
        log(ratio_line("median", figures["app"]["median"] / figures["bare"]["median"], GOALS["bridge"]))
        log(ratio_line("median (interpolated)", figures["app"]["median_interpolated"] /
                       figures["bare"]["median_interpolated"], GOALS["bridge"]))
        log(ratio_line("99th percentile", figures["app"]["p99"] / figures["bare"]["p99"], GOALS["bridge"]))
        log(ratio_line("mean of timed blocks", figures["app"]["block"] / figures["bare"]["block"], GOALS["bridge"]))
    return figures


def report_assets(args):
    log("\n== 3. Serving packaged pages: serve_packaged_asset per call (median of batches) ==")
    done = subprocess.run([args.assets], capture_output=True, text=True, timeout=300)
    for line in done.stdout.splitlines():
        log("  " + line)
    if done.returncode != 0:
        log("  bench_packaged_assets failed: %s" % done.stderr.strip())
    return done.stdout


# --- main ----------------------------------------------------------------------------------

class Display:
    """Our own Xvfb on a display number no one else uses; started again if it ends."""

    def __init__(self, out):
        self.out = out
        self.process = None
        self.start()

    def start(self):
        for number in range(140, 200):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            read_fd, write_fd = os.pipe()
            with open(os.path.join(self.out, "xvfb.log"), "ab") as errors:
                self.process = subprocess.Popen(
                    ["Xvfb", ":%d" % number, "-displayfd", str(write_fd), "-screen", "0", SCREEN, "-nolisten", "tcp"],
                    pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=errors, start_new_session=True)
            os.close(write_fd)
            ready, _, _ = select.select([read_fd], [], [], 15)
            answer = os.read(read_fd, 64).decode().strip() if ready else ""
            os.close(read_fd)
            if answer:
                os.environ["DISPLAY"] = ":" + answer
                return
            self.stop()
        raise SystemExit("Xvfb did not start")

    def ensure(self):
        if self.process.poll() is not None:
            log("  (Xvfb on %s ended with %r; starting another)" % (os.environ.get("DISPLAY"), self.process.returncode))
            self.start()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)


def load_average():
    with open("/proc/loadavg", encoding="utf-8") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="build folder with kelvo and the bench helpers")
    parser.add_argument("--out", help="logs and first-paint frames (default BUILD/bench-app)")
    parser.add_argument("--runs", type=int, default=9, help="measured start runs per contender")
    parser.add_argument("--bridge-runs", type=int, default=7, help="measured bridge runs per contender")
    parser.add_argument("--warmup", type=int, default=1, help="rounds run first and not counted")
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--warmup-calls", type=int, default=200)
    parser.add_argument("--only", action="append", choices=["start", "hidden", "bridge", "assets"])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    args.kelvo = os.path.join(build, "kelvo")
    args.bare = os.path.join(build, "bench", "app", "bench_bare_webview")
    args.watch = os.path.join(build, "bench", "app", "bench_paint_watch")
    args.assets = os.path.join(build, "bench", "app", "bench_packaged_assets")
    args.out = os.path.abspath(args.out or os.path.join(build, "bench-app"))
    parts = args.only or ["start", "hidden", "bridge", "assets"]

    if os.environ.get(INSIDE) != "1":
        for tool in ("dbus-run-session", "Xvfb", "chromium", "gdbus"):
            if shutil.which(tool) is None:
                raise SystemExit("missing %s: run ./scripts/deps.sh bench" % tool)
        env = dict(os.environ, **{INSIDE: "1"})
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "KELVO_URL"):
            env.pop(name, None)
        return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), *sys.argv[1:]],
                              env=env).returncode

    os.makedirs(args.out, exist_ok=True)
    for path in (args.kelvo, args.bare, args.watch, args.assets):
        if not os.access(path, os.X_OK):
            raise SystemExit("missing %s: build first (bench/app/run.sh does)" % path)
    display = Display(args.out)
    args.display = display
    log("display %s, screen %s, %d CPUs, load average %s; kelvo %s" % (
        os.environ["DISPLAY"], SCREEN, os.cpu_count(), load_average(), args.kelvo))
    summary = {}
    try:
        page = PageServer(START_PAGE)
        if "start" in parts:
            log("\n-- start to first paint: %d warm-up + %d measured rounds, contenders interleaved --" % (
                args.warmup, args.runs))
            bench = StartBench(args, page)
            bench.run()
            summary["start"] = (bench, None)
        if "hidden" in parts:
            log("\n-- hidden start and quit: %d warm-up + %d measured rounds --" % (args.warmup, args.runs))
            hidden = HiddenAndQuitBench(args, page)
            hidden.run()
            summary["hidden"] = hidden
        if "bridge" in parts:
            log("\n-- bridge round trip: %d warm-up + %d measured rounds, contenders interleaved --" % (
                args.warmup, args.bridge_runs))
            bridge = BridgeBench(args)
            bridge.run()
            bridge.server.httpd.shutdown()
            summary["bridge"] = bridge
        figures = {}
        if "start" in summary:
            figures["start"] = report_start(summary["start"][0])
        if "hidden" in summary:
            bare_pss = figures["start"]["pss_mib"]["bare"] if "start" in figures else float("nan")
            figures["hidden"] = report_hidden_quit(summary["hidden"], bare_pss)
        if "bridge" in summary:
            figures["bridge"] = report_bridge(summary["bridge"])
        if "assets" in parts:
            report_assets(args)
        page.httpd.shutdown()
        log("\nload average at the end: %s" % load_average())
        with open(os.path.join(args.out, "figures.json"), "w", encoding="utf-8") as f:
            json.dump(figures, f, indent=2)
    finally:
        display.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
