#!/usr/bin/env python3
"""A bound quick-search key and a launcher's start, measured from outside.

    bound_key.py --build DIR [--out DIR] [--runs N]

1. key: with Kelvo running hidden on a loopback page, the time from starting the
   command a desktop runs for the key to the window being mapped, for
   `gapplication action app.kelvo.desktop quick-search` (what the README binds),
   `gdbus call ... ActivateAction` (the bare D-Bus call) and `kelvo --quick-search`,
   runs interleaved. Goal: the bound key's median at most 30 ms.
2. cold: Kelvo not running, the time to the first paint when a launcher starts it
   through D-Bus activation (Activate on its bus name, the service file pointing at
   this build) against starting the executable directly, runs interleaved. Goal: the
   D-Bus start no slower at the median.

Without a display of its own the script restarts itself inside a D-Bus session whose
configuration adds a service folder under --out, and starts its own Xvfb."""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run as bench  # noqa: E402  (the start benchmark's helpers)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "e2e"))
from e2e import send_close_request  # noqa: E402  (WM_DELETE_WINDOW, as a title bar's close button)

INSIDE = "KELVO_BENCH_KEY_INSIDE"
APP_ID = "app.kelvo.desktop"
APP_PATH = "/app/kelvo/desktop"
KEY_GOAL_MS = 30.0


def watch(args):
    """paint_watch, once it says the screen holds no Kelvo window."""
    errors = open(os.path.join(args.out, "paint-watch.log"), "ab")
    process = subprocess.Popen([args.watch, "--timeout", "30", "--interval-ms", "1"], stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, stderr=errors)
    errors.close()
    line = bench.read_line(process.stdout, 10)
    if line != "ready":
        process.kill()
        process.wait(5)
        raise RuntimeError("paint_watch did not start: %r" % line)
    return process


def timed(args, command, env):
    """Milliseconds from starting `command` to the window mapped and painted, and the
    window's id."""
    watcher = watch(args)
    try:
        started = time.monotonic()
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   stdin=subprocess.DEVNULL)
        line = bench.read_line(watcher.stdout, 35)
        process.wait(30)
        if not line.startswith("mapped "):
            raise RuntimeError("%s: no window: %r" % (command[0], line))
        fields = line.split()
        return (float(fields[1]) - started) * 1000, (float(fields[3]) - started) * 1000, fields[5]
    finally:
        if watcher.poll() is None:
            watcher.kill()
        watcher.wait(5)


def bus_has(name):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
                         capture_output=True, text=True, timeout=10).stdout
    return "true" in out


def key_bench(args, page):
    home = bench.Home()
    home.write_settings(page.url)
    env = home.env()
    seen = page.received
    app = bench.start([args.kelvo, "--hidden"], home, os.path.join(args.out, "key-app.log"))
    bindings = {
        "gapplication": ["gapplication", "action", APP_ID, "quick-search"],
        "gdbus": ["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", APP_PATH, "--method",
                  "org.freedesktop.Application.ActivateAction", "quick-search", "[]", "{}"],
        "kelvo": [args.kelvo, "--quick-search"],
    }
    mapped = {name: [] for name in bindings}
    try:
        if not page.wait_for_report_after(seen, 30):
            raise RuntimeError("the hidden app's page never loaded")
        time.sleep(1)
        for index in range(args.warmup + args.runs):
            record = index >= args.warmup
            names = list(bindings)
            names = names[index % len(names):] + names[:index % len(names)]
            for name in names:
                mapped_ms, painted_ms, window = timed(args, bindings[name], env)
                bench.log("  %-12s mapped %6.1f ms  painted %6.1f ms%s" % (
                    name, mapped_ms, painted_ms, "" if record else "  [warm-up]"))
                if record:
                    mapped[name].append(mapped_ms)
                send_close_request(int(window, 0))
                time.sleep(0.2)
    finally:
        bench.stop_tree(app)
        home.remove()
    return mapped


def cold_bench(args, page):
    painted = {"executable": [], "dbus": []}
    for index in range(args.warmup + args.runs):
        record = index >= args.warmup
        names = ["executable", "dbus"] if index % 2 == 0 else ["dbus", "executable"]
        for name in names:
            home = bench.Home()
            home.write_settings(page.url)
            env = home.env()
            try:
                if name == "executable":
                    log_file = open(os.path.join(args.out, "cold-executable.log"), "ab")
                    watcher = watch(args)
                    started = time.monotonic()
                    process = subprocess.Popen([args.kelvo], env=env, stdout=log_file, stderr=subprocess.STDOUT,
                                               stdin=subprocess.DEVNULL, start_new_session=True)
                    line = bench.read_line(watcher.stdout, 35)
                    watcher.kill()
                    watcher.wait(5)
                    bench.stop_tree(process)
                    log_file.close()
                    if not line.startswith("mapped "):
                        raise RuntimeError("no window: %r" % line)
                    ms = (float(line.split()[3]) - started) * 1000
                else:
                    # The launcher's own environment reaches a D-Bus activated program
                    # through the bus.
                    variables = {k: v for k, v in env.items()
                                 if k in ("HOME", "DISPLAY", "XAUTHORITY") or k.startswith("XDG_")}
                    subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                    "/org/freedesktop/DBus", "--method",
                                    "org.freedesktop.DBus.UpdateActivationEnvironment",
                                    "{%s}" % ", ".join("'%s': '%s'" % kv for kv in sorted(variables.items()))],
                                   check=True, capture_output=True, timeout=10)
                    _, ms, _ = timed(args, ["gdbus", "call", "--session", "--dest", APP_ID, "--object-path",
                                            APP_PATH, "--method", "org.freedesktop.Application.Activate", "{}"], env)
                    subprocess.run(["gapplication", "action", APP_ID, "quit"], capture_output=True, timeout=10)
                    end = time.monotonic() + 10
                    while bus_has(APP_ID) and time.monotonic() < end:
                        time.sleep(0.05)
                bench.log("  %-10s painted %6.0f ms%s" % (name, ms, "" if record else "  [warm-up]"))
                if record:
                    painted[name].append(ms)
            finally:
                home.remove()
    return painted


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--only", action="append", choices=["key", "cold"])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    args.kelvo = os.path.join(build, "kelvo")
    args.watch = os.path.join(build, "bench", "app", "bench_paint_watch")
    args.out = os.path.abspath(args.out or os.path.join(build, "bench-key"))
    os.makedirs(args.out, exist_ok=True)

    if os.environ.get(INSIDE) != "1":
        for tool in ("dbus-run-session", "Xvfb", "gdbus", "gapplication", "xwininfo"):
            if shutil.which(tool) is None:
                raise SystemExit("missing %s: run ./scripts/deps.sh bench" % tool)
        # A session bus that also activates this build's kelvo by its bus name.
        services = os.path.join(args.out, "dbus-services")
        os.makedirs(services, exist_ok=True)
        with open(os.path.join(services, APP_ID + ".service"), "w", encoding="utf-8") as f:
            f.write("[D-BUS Service]\nName=%s\nExec=%s\n" % (APP_ID, args.kelvo))
        config = os.path.join(args.out, "session.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig>\n  <include>/usr/share/dbus-1/session.conf</include>\n"
                    "  <servicedir>%s</servicedir>\n</busconfig>\n" % services)
        env = dict(os.environ, **{INSIDE: "1"})
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "KELVO_URL"):
            env.pop(name, None)
        return subprocess.run(["dbus-run-session", "--config-file=" + config, "--", sys.executable,
                               os.path.abspath(__file__), *sys.argv[1:]], env=env).returncode

    for path in (args.kelvo, args.watch):
        if not os.access(path, os.X_OK):
            raise SystemExit("missing %s: build first (bench/app/run.sh does)" % path)
    display = bench.Display(args.out)
    parts = args.only or ["key", "cold"]
    bench.log("display %s, %d CPUs, load average %s; kelvo %s" % (
        os.environ["DISPLAY"], os.cpu_count(), bench.load_average(), args.kelvo))
    status = 0
    try:
        page = bench.PageServer(bench.START_PAGE)
        if "key" in parts:
            bench.log("\n-- bound key to a shown window: %d warm-up + %d measured rounds --" % (args.warmup, args.runs))
            mapped = key_bench(args, page)
            for name, values in mapped.items():
                bench.log("  %-12s median %6.1f ms  %s" % (name, bench.median(values), bench.spread(values, "%.1f")))
            key = bench.median(mapped["gapplication"])
            met = key <= KEY_GOAL_MS
            bench.log("  goal: the bound key (gapplication) <= %.0f ms at the median: %.1f ms, %s" % (
                KEY_GOAL_MS, key, "met" if met else "NOT met"))
            status |= 0 if met else 1
        if "cold" in parts:
            bench.log("\n-- cold start to first paint: %d warm-up + %d measured rounds --" % (args.warmup, args.runs))
            painted = cold_bench(args, page)
            for name, values in painted.items():
                bench.log("  %-10s median %6.0f ms  %s" % (name, bench.median(values), bench.spread(values)))
            ratio = bench.median(painted["dbus"]) / bench.median(painted["executable"])
            bench.log("  goal: D-Bus activation no slower than starting the executable: ratio %.2f (%s)" % (
                ratio, "met" if ratio <= 1.0 else "slower"))
        page.httpd.shutdown()
        bench.log("\nload average at the end: %s" % bench.load_average())
    finally:
        display.stop()
    return status


if __name__ == "__main__":
    sys.exit(main())
