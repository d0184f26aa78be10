#!/usr/bin/env python3
"""End-to-end tests of the real kelvo window against hostile or failing
surroundings: the web process's sandbox, a server page that frames the packaged
wizard or sends argument text nested 100,000 deep, and a system opener that fails.

    hostile_test.py --kelvo build/kelvo --out DIR [--only NAME]

Without a display of its own the script restarts itself inside
`dbus-run-session -- xvfb-run`. Every wait is bounded; every app is stopped."""

import json
import os
import shutil
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import (WAYLAND, App, Home, check, click_menu, exported_menu, gdbus_menu, kelvo_windows,  # noqa: E402
                 legal_version, lend_wayland_socket, scenario_main, wait_until, web_processes)
from webdriver_test import DRIVER, ELEMENT, Driver  # noqa: E402

TEST_SECONDS = 90  # per test, everything included

# Every page reports with report(name, value); answers are settled into
# {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
PAGE_HEAD = """<!doctype html>
<html><head><meta charset="utf-8"><title>Hostile page</title></head>
<body><h1>Hostile page</h1>
<script>
  const report = (name, value) => fetch("/report", { method: "POST", body: JSON.stringify({ name, value }) });
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  window.addEventListener("error", (event) => report("page-error", String(event.message)));
</script>
"""

# The bridge must work from inside the sandbox: its extension is loaded there.
BRIDGE_PAGE = PAGE_HEAD + """<script>
  (async () => {
    const bridge = typeof window.kelvo;
    const presence = await settle(window.kelvo.invoke("set_presence", { status: null }));
    await report("loaded", { href: location.href, bridge, presence });
  })().catch((error) => report("page-error", String(error)));
</script></body></html>
"""

FRAMING_PAGE = PAGE_HEAD + """<iframe id="wizard" src="app://localhost/index.html" width="600" height="400"></iframe>
<script>
  document.getElementById("wizard").addEventListener("load", () => report("frame-load", true));
  report("loaded", { href: location.href });
</script></body></html>
"""

# The bridge object serialises the arguments with the page's own JSON.stringify, so
# a page that replaces it sends whatever text it likes.
DEEP_PAGE = PAGE_HEAD + """<script>
  const depth = 100000;
  const deep = {
    arrays: '{"status":' + "[".repeat(depth) + "]".repeat(depth) + "}",
    objects: '{"status":' + '{"a":'.repeat(depth) + "null" + "}".repeat(depth) + "}",
  };
  (async () => {
    const results = {};
    const original = JSON.stringify;
    for (const [name, text] of Object.entries(deep)) {
      JSON.stringify = () => text;
      let call;
      try {
        call = window.kelvo.invoke("set_presence", { status: null });
      } finally {
        JSON.stringify = original;
      }
      results[name] = await settle(call);
    }
    results.normal = await settle(window.kelvo.invoke("set_presence", { status: null }));
    await report("results", results);
  })().catch((error) => report("page-error", String(error)));
</script></body></html>
"""

OPENER_PAGE = PAGE_HEAD + """<script>
  (async () => {
    const results = {};
    results.plain = await settle(window.kelvo.invoke("open_in_browser", { path: "/help" }));
    results.bare_percent = await settle(window.kelvo.invoke("open_in_browser", { path: "/100%" }));
    results.escaped = await settle(window.kelvo.invoke("open_in_browser", { path: "/a%20b?q=50%25" }));
    await report("results", results);
  })().catch((error) => report("page-error", String(error)));
</script></body></html>
"""


# Six activity updates at once: with a Discord that never answers, one call waits in
# its handshake and the others queue behind it.
PRESENCE_PAGE = PAGE_HEAD + """<script>
  for (const status of ["locked", "codes", "browsing", "locked", "codes", "browsing"]) {
    settle(window.kelvo.invoke("set_presence", { status })).then((answer) => report("answer", answer));
  }
  report("sent", true);
</script></body></html>
"""


class SilentDiscord:
    """A Discord IPC socket that accepts connections, records what arrives and never
    answers, not even the handshake."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.path = os.path.join(folder, "discord-ipc-0")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(16)
        self.received = []  # bytes per connection, in order of arrival
        self.accepted = []  # when each connection was accepted (monotonic)
        self.end_times = []  # when each connection was read to its end
        self.lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.received.append(b"")
                self.accepted.append(time.monotonic())
                self.end_times.append(None)
                index = len(self.received) - 1
            threading.Thread(target=self.read, args=(connection, index), daemon=True).start()

    def read(self, connection, index):
        with connection:
            while True:
                try:
                    data = connection.recv(65536)
                except OSError:
                    data = b""
                now = time.monotonic()
                with self.lock:
                    if not data:
                        self.end_times[index] = now
                        return
                    self.received[index] += data

    def all_ended(self):
        with self.lock:
            return None not in self.end_times

    def lifetimes(self):
        """Per connection: seconds from its acceptance to its end, or None."""
        with self.lock:
            return [end - start if end is not None else None for start, end in zip(self.accepted, self.end_times)]

    def opcodes(self):
        """The opcodes of every whole frame received so far."""
        with self.lock:
            streams = list(self.received)
        codes = []
        for data in streams:
            while len(data) >= 8:
                opcode, length = struct.unpack("<II", data[:8])
                codes.append(opcode)
                data = data[8 + length:]
        return codes

    def close(self):
        self.listener.close()


class PageServer:
    """Pages on 127.0.0.1 (one page at "/", or a path -> page map), reached by the
    name `host`, and the reports their scripts post back."""

    def __init__(self, pages, host="127.0.0.1"):
        pages = {"/": pages} if isinstance(pages, str) else dict(pages)
        self.reports = {}
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path not in pages:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = pages[self.path].encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                text = self.rfile.read(length).decode("utf-8", "replace")
                with server.lock:
                    try:
                        message = json.loads(text)
                        server.reports.setdefault(message["name"], []).append(message["value"])
                    except (ValueError, KeyError, TypeError):
                        server.reports.setdefault("malformed", []).append(text)
                    server.changed.notify_all()
                self.send_response(204)
                self.end_headers()

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://%s:%d" % (host, self.httpd.server_address[1])
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def wait_for_report(self, name, timeout):
        with self.lock:
            self.changed.wait_for(lambda: name in self.reports, timeout)
            return list(self.reports.get(name, []))

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Context:
    def __init__(self, kelvo, out, scratch, name):
        self.kelvo = kelvo
        self.out = out
        self.name = name
        self.home = Home(os.path.join(scratch, "home"))
        self.servers = []
        self.apps = []
        self.drivers = []
        # The log is read back, so it holds this run only.
        if os.path.exists(self.log_path):
            os.remove(self.log_path)

    def serve(self, page):
        server = PageServer(page)
        self.servers.append(server)
        self.home.write_settings(server.origin + "/", legal_version())
        return server

    @property
    def log_path(self):
        return os.path.join(self.out, "app-%s.log" % self.name)

    def launch(self, command=None, args=(), env=None):
        app = App(command or self.kelvo, self.home, self.log_path, args, env)
        self.apps.append(app)
        return app

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        for driver in self.drivers:
            driver.close()
        for app in self.apps:
            app.stop()
        for server in self.servers:
            server.stop()


# --- processes -----------------------------------------------------------------------

def mount_namespace(pid):
    return os.readlink("/proc/%d/ns/mnt" % pid)


def sees(pid, path):
    """Whether `path` exists in the process's own view of the file system."""
    return os.path.exists("/proc/%d/root%s" % (pid, path))


def sandbox_lines(log):
    return [line for line in log.splitlines() if "sandbox" in line.lower()]


# --- the tests -------------------------------------------------------------------------

def visible_files(pid, folder):
    """Every file under `folder` as the process sees it, as host paths."""
    root = "/proc/%d/root" % pid
    found = []
    for path, _, files in os.walk(root + folder):
        found += [os.path.join(path[len(root):], name) for name in files]
    return found


def entries(pid, folder):
    """Every file and folder under `folder` as the process sees it, relative to it."""
    root = "/proc/%d/root%s" % (pid, folder)
    found = []
    for path, folders, files in os.walk(root):
        found += [os.path.relpath(os.path.join(path, name), root) for name in folders + files]
    return sorted(found)


def test_web_process_is_sandboxed_away_from_the_users_files(ctx):
    server = ctx.serve(BRIDGE_PAGE)
    settings_folder = os.path.dirname(ctx.home.settings_file)
    private = os.path.join(ctx.home.root, "private.txt")
    with open(private, "w") as f:
        f.write("the user's own file\n")
    # A desktop session's runtime folder, outside the home folder.
    runtime = os.path.join(os.path.dirname(ctx.home.root), "run")
    os.mkdir(runtime, 0o700)
    lend_wayland_socket(runtime)
    app = ctx.launch(env={"XDG_RUNTIME_DIR": runtime})
    loaded = server.wait_for_report("loaded", 30)
    check(loaded, "the server page did not load: %r" % server.reports)
    check(loaded[0]["bridge"] == "object" and loaded[0]["presence"] == {"ok": True, "value": False},
          "the bridge does not work in the page: %r" % loaded[0])
    processes = web_processes(app.process.pid)
    check(processes, "no web process under the app")
    # WebKit itself lends the web process the cache folder and the app's own
    # media-keys store; nothing else of the home folder may be there.
    lent = (os.path.join(ctx.home.root, ".cache") + "/",
            os.path.join(ctx.home.data, "app.kelvo.desktop", "mediakeys") + "/")
    for pid in processes:
        check(mount_namespace(pid) != mount_namespace(app.process.pid),
              "web process %d shares the app's mount namespace" % pid)
        for path in (settings_folder, ctx.home.settings_file, ctx.home.config, private):
            check(os.path.exists(path), "the test's own %s is missing" % path)
            if WAYLAND and path == ctx.home.config:
                # On Wayland the engine's sandbox makes an empty .config/glib-2.0/settings
                # of its own (GSettings, where GDK reads its settings there); nothing of
                # the user's folder comes with it.
                seen = entries(pid, path)
                check(seen in ([], ["glib-2.0", "glib-2.0/settings"]), "web process %d sees %r in %s" % (pid, seen, path))
                continue
            check(not sees(pid, path), "web process %d can see %s" % (pid, path))
        others = [path for path in visible_files(pid, ctx.home.root) if not path.startswith(lent)]
        check(others == [], "web process %d sees these files of the home folder: %r" % (pid, others))
    check(not sandbox_lines(ctx.log()), "the app reported a sandbox problem: %r" % sandbox_lines(ctx.log()))
    check(app.alive(), "the app ended")


def test_without_a_working_sandbox_the_app_says_so_once_and_still_works(ctx):
    server = ctx.serve(BRIDGE_PAGE)
    # A mount namespace of the app's own in which bubblewrap always fails.
    command = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
               'mount --bind /bin/false /usr/bin/bwrap && exec "$0"', ctx.kelvo]
    app = ctx.launch(command=command[0], args=command[1:])
    loaded = server.wait_for_report("loaded", 30)
    check(loaded, "the server page did not load without the sandbox: %r" % server.reports)
    check(loaded[0]["bridge"] == "object" and loaded[0]["presence"] == {"ok": True, "value": False},
          "the bridge does not work without the sandbox: %r" % loaded[0])
    processes = web_processes(app.process.pid)
    check(processes and all(mount_namespace(pid) == mount_namespace(app.process.pid) for pid in processes),
          "the web process is not running unsandboxed beside the app")
    check(WAYLAND or len(kelvo_windows()) == 1, "not exactly one window")
    check(wait_until(lambda: sandbox_lines(ctx.log()), 30), "the app did not report the missing sandbox")
    time.sleep(1)  # and a bounded look for it said again
    lines = sandbox_lines(ctx.log())
    check(len(lines) == 1, "the app should report the missing sandbox once, it wrote %r" % lines)
    check(app.alive(), "the app ended")


def in_frame(driver, script):
    return driver.command("POST", "/execute/sync", {"script": script, "args": []})


GET_SETUP_IN_FRAME = """
const done = arguments[arguments.length - 1];
if (!window.kelvo) { done({ ok: false, error: "no bridge object" }); return; }
window.kelvo.invoke("get_setup", {}).then((value) => done({ ok: true, value }),
                                          (error) => done({ ok: false, error: String(error) }));
"""


def test_a_server_page_cannot_frame_the_wizard(ctx):
    server = ctx.serve(FRAMING_PAGE)
    driver = Driver(ctx.home.env(), os.path.join(ctx.out, "webdriver-%s.log" % ctx.name))
    ctx.drivers.append(driver)
    driver.start_session({"binary": ctx.kelvo, "args": ["--automation"]})
    check(server.wait_for_report("loaded", 30), "the framing page did not load")
    # Loaded or refused, the frame's load event ends its navigation.
    server.wait_for_report("frame-load", 10)
    check(driver.command("GET", "/url") == server.origin + "/", "the window left the server page")
    frame = driver.find("#wizard")
    driver.command("POST", "/frame", {"id": {ELEMENT: frame}})
    url, title = in_frame(driver, "return [document.URL, document.title];")
    answer = driver.command("POST", "/execute/async", {"script": GET_SETUP_IN_FRAME, "args": []})
    check(not url.startswith("app://") and title != "Set up Kelvo",
          "the wizard loaded inside the server's frame: %r, %r; its get_setup answered %r" % (url, title, answer))
    check(answer.get("ok") is False, "get_setup from the frame answered %r" % answer)
    check(ctx.home.opened() == [], "the refused frame went to the browser: %r" % ctx.home.opened())


def test_arguments_nested_100000_deep_are_refused_and_the_app_lives(ctx):
    server = ctx.serve(DEEP_PAGE)
    app = ctx.launch()
    results = server.wait_for_report("results", 40)
    check(results, "the page reported nothing (app exit status: %r): %r" % (app.process.poll(), server.reports))
    for name in ("arrays", "objects"):
        answer = results[0][name]
        check(answer.get("ok") is False and answer.get("error", "").startswith("invalid args") and
              "set_presence" in answer.get("error", ""),
              "%s nested 100,000 deep answered %r" % (name, answer))
    check(results[0]["normal"] == {"ok": True, "value": False}, "the next call answered %r" % results[0]["normal"])
    check(app.alive(), "the app ended")


def test_open_in_browser_answers_with_the_openers_outcome(ctx):
    server = ctx.serve(OPENER_PAGE)
    app = ctx.launch()
    results = server.wait_for_report("results", 30)
    check(results, "the page reported nothing: %r" % server.reports)
    for key in ("plain", "bare_percent", "escaped"):
        check(results[0][key] == {"ok": True, "value": None}, "%s answered %r" % (key, results[0][key]))
    wanted = [server.origin + "/help", server.origin + "/100%25", server.origin + "/a%20b?q=50%25"]
    check(wait_until(lambda: sorted(ctx.home.opened()) == sorted(wanted), 10),
          "the browser got %r, expected %r" % (ctx.home.opened(), wanted))
    check(app.alive(), "the app ended")


def test_open_in_browser_reports_a_failing_opener(ctx):
    server = ctx.serve(OPENER_PAGE)
    # No application anywhere handles web addresses: the system's data folder
    # without its applications.
    share = os.path.join(ctx.home.root, "share")
    os.makedirs(share)
    for entry in os.listdir("/usr/share"):
        if entry != "applications":
            os.symlink(os.path.join("/usr/share", entry), os.path.join(share, entry))
    os.remove(os.path.join(ctx.home.config, "mimeapps.list"))
    shutil.rmtree(os.path.join(ctx.home.data, "applications"))
    app = ctx.launch(env={"XDG_DATA_DIRS": share, "XDG_CONFIG_DIRS": os.path.join(ctx.home.root, "no-config")})
    results = server.wait_for_report("results", 30)
    check(results, "the page reported nothing: %r" % server.reports)
    answer = results[0]["plain"]
    check(answer.get("ok") is False and answer.get("error") and
          answer["error"] not in ("Not a Kelvo page", "Kelvo isn't set up yet"),
          "open_in_browser without any browser answered %r" % answer)
    check(ctx.home.opened() == [], "something was opened: %r" % ctx.home.opened())
    check(app.alive(), "the app ended")


def test_quit_never_waits_for_a_silent_discord(ctx):
    server = ctx.serve(PRESENCE_PAGE)
    runtime = os.path.join(ctx.home.root, "runtime")
    discord = SilentDiscord(runtime)
    try:
        os.chmod(runtime, 0o700)
        lend_wayland_socket(runtime)
        app = ctx.launch(env={"XDG_RUNTIME_DIR": runtime})
        check(server.wait_for_report("sent", 30), "the page never sent its updates: %r" % server.reports)
        quit_item = [item for item, text in wait_until(exported_menu, 15) if text == "Quit Kelvo"]
        check(quit_item, "no \"Quit Kelvo\" in the tray menu")
        check(wait_until(lambda: discord.opcodes()[:1] == [0], 15, 0.02),
              "Discord never got the handshake: %r" % discord.opcodes())
        clicked = gdbus_menu("Event", str(quit_item[0]), "clicked", "<int32 0>", "0")
        check(clicked.returncode == 0, "the click on \"Quit Kelvo\" failed: %s" % clicked.stderr.strip())
        check(app.wait_exit(60) == 0, "the app did not end with status 0 after \"Quit Kelvo\"")
        # The app is gone: once every connection is read to its end, all it sent is here.
        check(wait_until(discord.all_ended, 30), "a connection to Discord outlived the app")
        # Each call waits for Discord's answer up to its own bound (2 s from its
        # handshake, which follows the connection); the call in flight when "Quit Kelvo" came must end sooner, cut
        # short. A handshake that timed out before the click reached the app leaves one
        # more connection, which is the one in flight.
        lifetimes = discord.lifetimes()
        print("  the call in flight at \"Quit Kelvo\" lived %.0f ms of its 2000 ms bound"
              % (lifetimes[-1] * 1000), flush=True)
        check(lifetimes[-1] < 1.9, "quitting waited %.1f s for a silent Discord" % lifetimes[-1])
        check(set(discord.opcodes()) == {0}, "frames reached Discord beside handshakes: %r" % discord.opcodes())
        # At teardown the engine may reject the calls it still holds; none succeeded.
        check(all(a.get("ok") is False for a in server.reports.get("answer", [])),
              "a call succeeded: %r" % server.reports.get("answer"))
    finally:
        discord.close()


TESTS = {name[len("test_"):]: fn for name, fn in sorted(globals().items()) if name.startswith("test_")}


def main():
    return scenario_main(__file__, TESTS, Context, ("xdotool", "xprop", "unshare", DRIVER), TEST_SECONDS,
                         "kelvo-hostile-")


if __name__ == "__main__":
    sys.exit(main())
