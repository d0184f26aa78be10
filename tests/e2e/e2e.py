#!/usr/bin/env python3
"""End-to-end tests of the real kelvo window: the app under Xvfb in its own D-Bus
session with a temporary HOME, against a stand-in Kelvo server on 127.0.0.1.

    e2e.py --kelvo build/kelvo --out DIR [--only NAME] [--wayland]

Without a display of its own the script restarts itself inside
`dbus-run-session -- xvfb-run`, or with --wayland inside `dbus-run-session` with a
headless mutter (Wayland only, no X server, no tray host); scenarios that need X11
tools are skipped there with their reason. A GLib CRITICAL or WARNING in an app's
log fails its scenario. Every wait is bounded; every app is stopped."""

import argparse
import ctypes
import ctypes.util
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from standin_server import StandInServer  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(HERE))
# Xvfb on a display it picks itself: runs that start together never take the same one.
XVFB_RUN = os.path.join(SOURCE, "tests", "support", "xvfb_run.py")
INSIDE = "KELVO_E2E_INSIDE"
TEST_SECONDS = 260  # per test, everything included: ten times the slowest seen on a loaded machine
# Set for the processes of a run under headless mutter.
WAYLAND_SWITCH = "KELVO_E2E_WAYLAND"
WAYLAND = os.environ.get(WAYLAND_SWITCH) == "1"
SKIPPED = 77  # the Wayland tests' SKIP_RETURN_CODE: every scenario named needs X11
# Tools of the X server; a Wayland run neither needs nor has them.
X11_TOOLS = {"Xvfb", "xdotool", "xwininfo", "xprop", "import", "openbox", "xlogo", "xclip"}
# A sanitized build (every allocation unwound in full) starts several times slower,
# and checks for leaks on its way out: every wait for the app is that much longer.
SANITIZED = bool(os.environ.get("ASAN_OPTIONS"))
SLOWER = 3 if SANITIZED else 1
EXIT_SECONDS = 10  # three times that for a sanitized build, as every wait
# What the sanitizers print when they find something; any of it fails the scenario.
SANITIZER_REPORT = re.compile(r"ERROR: (LeakSanitizer|AddressSanitizer)|runtime error: |SUMMARY: \w+Sanitizer")


def legal_version():
    with open(os.path.join(SOURCE, "assets", "legal.json"), encoding="utf-8") as f:
        return json.load(f)["version"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def x11_only(reason):
    """Marks a scenario that cannot run without an X server, and says why."""
    def mark(test):
        test.x11_only = reason
        return test
    return mark


# The wait of the scenario that came closest to its deadline (and still saw its event):
# its share of the deadline, seconds waited, and the line that waited. Printed with
# each result, it shows how much room the deadlines leave on a loaded machine.
CLOSEST_WAIT = [0.0, 0.0, "-"]


def wait_until(predicate, timeout, interval=0.2):
    started = time.monotonic()
    end = started + timeout * SLOWER
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            if value:
                waited = time.monotonic() - started
                if waited / (timeout * SLOWER) > CLOSEST_WAIT[0]:
                    caller = sys._getframe(1)
                    CLOSEST_WAIT[:] = [waited / (timeout * SLOWER), waited, "%s:%d" % (
                        os.path.basename(caller.f_code.co_filename), caller.f_lineno)]
            return value
        time.sleep(interval)


# --- the X display ---------------------------------------------------------------

def run_tool(*args, timeout=10):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout)


def kelvo_windows():
    """Ids of top-level windows titled exactly "Kelvo" (mapped or not), leaving out the
    tray's fallback icon, an XEmbed plug with the same title."""
    found = run_tool("xdotool", "search", "--name", "^Kelvo$").stdout.split()
    return [w for w in found if run_tool("xdotool", "getwindowname", w).stdout.strip() == "Kelvo" and
            "_XEMBED_INFO(" not in run_tool("xprop", "-id", w, "_XEMBED_INFO").stdout]


def window_info(window):
    info = {}
    for line in run_tool("xwininfo", "-id", window).stdout.splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            info[key.strip()] = value.strip()
    return info


def is_mapped(window):
    return window_info(window).get("Map State") == "IsViewable"


def screenshot(path, width=1280, height=820):
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+0+0" % (width, height), path],
                   check=True, timeout=20, capture_output=True)


def mean_brightness(path):
    out = run_tool("convert", path, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:").stdout
    return float(out or 0)


def pixel(path, x, y):
    """The colour at (x, y) as "srgb(r,g,b)"."""
    return run_tool("convert", path, "-format", "%%[pixel:p{%d,%d}]" % (x, y), "info:").stdout.strip()


def load_x11():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                             ctypes.c_int, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_client_message(window, message_type, data, to_root=False):
    """A 32-bit ClientMessage about `window`; each item of `data` is a number or an
    atom's name. To the window itself, or (`to_root`) to the root window for the
    window manager, as EWMH requests go."""
    x11 = load_x11()
    display = x11.XOpenDisplay(None)
    check(display, "cannot open the X display")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(display, message_type, 0)
        event.xclient.format = 32
        for i, item in enumerate(data):
            event.xclient.data[i] = x11.XInternAtom(display, item, 0) if isinstance(item, bytes) else item
        if to_root:
            mask = (1 << 20) | (1 << 19)  # SubstructureRedirect | SubstructureNotify
            x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, mask, ctypes.byref(event))
        else:
            x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def send_close_request(window):
    """What a window manager sends for the title bar's close button: WM_DELETE_WINDOW."""
    send_client_message(window, b"WM_PROTOCOLS", [b"WM_DELETE_WINDOW", 0])  # 0: CurrentTime


def active_window():
    """The window the window manager calls active, as a decimal id, or None."""
    out = run_tool("xprop", "-root", "_NET_ACTIVE_WINDOW").stdout
    return str(int(out.split()[-1], 16)) if "window id #" in out else None


def focused_window():
    return run_tool("xdotool", "getwindowfocus").stdout.strip()


class ShortcutHolder:
    """Another X client holding a passive grab of Super+Shift+Space on the root
    window, as a desktop that has taken the combination would."""

    def __init__(self):
        self.x11 = load_x11()
        self.display = self.x11.XOpenDisplay(None)
        check(self.display, "cannot open the X display")
        shift, mod4 = 1 << 0, 1 << 6
        space = self.x11.XKeysymToKeycode(self.display, 0x20)
        self.x11.XGrabKey(self.display, space, shift | mod4, self.x11.XDefaultRootWindow(self.display), 0, 1, 1)
        self.x11.XSync(self.display, 0)

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None


# --- the tray menu, through the menu the indicator exports on the session bus -------

APP_BUS_NAME = "app.kelvo.desktop"
MENU_PATH = "/org/ayatana/NotificationItem/kelvo/Menu"


def gdbus_menu(method, *args):
    return run_tool("gdbus", "call", "--session", "--dest", APP_BUS_NAME, "--object-path", MENU_PATH,
                    "--method", "com.canonical.dbusmenu." + method, "--", *args)


def exported_menu():
    """[(item id, label or "---")] of the tray menu as a StatusNotifier host sees it."""
    out = gdbus_menu("GetLayout", "0", "-1", '["label","type"]')
    if out.returncode != 0:
        return []
    items = []
    for match in re.finditer(r"<\((\d+), \{'(label|type)': <'([^']*)'>", out.stdout):
        items.append((int(match.group(1)), match.group(3) if match.group(2) == "label" else "---"))
    return items


def click_menu(label):
    """Clicks the item as a StatusNotifier host does: a dbusmenu "clicked" event."""
    menu = wait_until(exported_menu, 15)
    ids = [item for item, text in menu if text == label]
    check(ids, "no menu item %r in %r" % (label, menu))
    out = gdbus_menu("Event", str(ids[0]), "clicked", "<int32 0>", "0")
    check(out.returncode == 0, "the click on %r failed: %s" % (label, out.stderr.strip()))


# --- GLib's complaints in the logs -------------------------------------------------

# GLib's own format: "(kelvo:123): Gtk-CRITICAL **: 10:00:00.000: text", or without a
# log domain "** (kelvo:123): WARNING **: 10:00:00.000: text".
GLIB_PROBLEM = re.compile(r"^(?:\*\* )?\(([^():]+):\d+\): (?:([\w.-]+)-)?(CRITICAL|WARNING) \*\*: "
                          r"(?:[\d:.]+: )?(.*)$")
# Complaints proven to come from the toolkit or the engine on their own, not from our
# calls: (program, log domain, text pattern), each with why it is tolerated.
TOLERATED = (
    # WebKit's sandbox gives the web process a network namespace of its own, so the
    # engine's inspector client there cannot reach the inspector server that the test
    # asks for (WEBKIT_INSPECTOR_SERVER) on the host's loopback. The test drives the
    # window through the app's own process, which reaches it.
    ("WebKitWebProcess", "", r"^RemoteInspector failed to connect to inspector server at: 127\.0\.0\.1:\d+: "),
    # The engine's D-Bus proxy for the sandboxed web process (xdg-dbus-proxy, which
    # sets no program name) says so when a client leaves while it passes credentials
    # on, as one can when the app hands over to another launch, quits, or replaces a
    # web process on a navigation; the error depends on how far the close got.
    ("process", "", r"^Error writing credentials to socket: (Error sending message: Broken pipe|"
                    r"Socket is already closed)$"),
    # A web process still starting when the app quits: the sandbox's proxy to the
    # accessibility bus closes under its first calls to the registry.
    ("WebKitWebProcess", "",
     r"^Failed to (connect to atspi registry|get atspi registered event listeners): .*The connection is closed$"),
    ("WebKitWebProcess", "GLib-GIO", r"^Error while sending (AddMatch|GetNameOwner)\(\) message: The connection is closed$"),
    # WebKit's sandbox presents itself as a Flatpak (/.flatpak-info), so GDK in the web
    # process reads the desktop settings from the desktop portal, which the test's bare
    # D-Bus session does not have (a desktop session does).
    ("WebKitWebProcess", "Gdk", r"^Failed to read portal settings: .*org\.freedesktop\.portal\.Desktop"),
    # GTK's own key handling while a test types into its file chooser dialog: GtkWindow's
    # key-press handler hands the key to a focus widget that is not realized
    # (gtk_window_propagate_key_event, straight from the main loop, with no call of ours
    # on the stack).
    ("app.kelvo.desktop", "Gtk", r"^gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT \(widget, event\)' failed$"),
)
# Log files of the current scenario: path -> the size it had when the scenario began
# using it, so a log appended to across runs is read from there.
WATCHED = {}


def watch_log(path):
    if path not in WATCHED:
        WATCHED[path] = os.path.getsize(path) if os.path.exists(path) else 0


def glib_problems():
    """Every CRITICAL or WARNING line the current scenario's processes logged, less
    the tolerated ones."""
    found = []
    for path, start in sorted(WATCHED.items()):
        try:
            with open(path, "rb") as f:
                f.seek(start)
                text = f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            continue
        for line in text.splitlines():
            match = GLIB_PROBLEM.match(line.strip())
            if match and not any(re.fullmatch(program, match.group(1)) and domain == (match.group(2) or "") and
                                 re.search(pattern, match.group(4)) for program, domain, pattern in TOLERATED):
                found.append("%s: %s" % (os.path.basename(path), line.strip()))
    return found


# --- one app under test ------------------------------------------------------------

class Home:
    """A temporary HOME with its XDG folders, a settings file on request, and a
    recording "browser" registered as the default handler for web and mail links."""

    def __init__(self, root):
        self.root = root
        self.config = os.path.join(root, ".config")
        self.data = os.path.join(root, ".local", "share")
        self.opened_file = os.path.join(root, "opened.txt")
        os.makedirs(os.path.join(self.data, "applications"))
        os.makedirs(self.config)
        recorder = os.path.join(HERE, "record_url.py")
        with open(os.path.join(self.data, "applications", "kelvo-e2e-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                    "Exec=%s %s %s %%u\n" % (sys.executable, recorder, self.opened_file) +
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in ("http", "https", "mailto"):
                f.write("x-scheme-handler/%s=kelvo-e2e-browser.desktop\n" % scheme)

    @property
    def settings_file(self):
        return os.path.join(self.config, "app.kelvo.desktop", "settings.json")

    def write_settings(self, server_url, accepted_version):
        os.makedirs(os.path.dirname(self.settings_file), exist_ok=True)
        with open(self.settings_file, "w") as f:
            json.dump({"serverUrl": server_url, "acceptedVersion": accepted_version}, f)

    def opened(self):
        try:
            with open(self.opened_file) as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def env(self, extra=None):
        env = dict(os.environ)
        env.pop("KELVO_URL", None)
        env.update({"HOME": self.root, "XDG_CONFIG_HOME": self.config, "XDG_DATA_HOME": self.data,
                    "XDG_CACHE_HOME": os.path.join(self.root, ".cache"), "XDG_DATA_DIRS": "/usr/share"})
        env.update(extra or {})
        return env


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Every app started in this process: their logs are read for sanitizer reports once
# the scenario has stopped them.
LAUNCHED = []


def sanitizer_reports(apps):
    """The sanitizer reports in the logs of `apps`, from where each one started."""
    reports = []
    for app in apps:
        text = app.log_text()
        if text is None:
            continue
        match = SANITIZER_REPORT.search(text)
        if match:
            reports.append("%s:\n%s" % (app.log_path, text[max(0, match.start() - 200):match.start() + 6000]))
    return reports


def log_tails(apps, lines=40):
    """The end of each app's log since it started, with how it ended: what a failure
    report needs when the out folder is not kept."""
    tails = []
    for app in apps:
        text = app.log_text()
        if text is None:
            continue
        status = getattr(app, "status_at_failure", app.process.poll())
        tails.append("%s (%s), last %d lines:\n%s" % (
            app.log_path, "running when the scenario failed" if status is None else "exited with %d" % status, lines,
            "\n".join("  | " + line for line in text.splitlines()[-lines:])))
    return tails


class App:
    def __init__(self, kelvo, home, log_path, args=(), extra_env=None, inspectable=False):
        self.inspector = None
        if inspectable:
            # Lets a WebDriver session attach to this very process and read its page.
            self.inspector = "127.0.0.1:%d" % free_port()
            args = ["--automation", *args]
            extra_env = dict(extra_env or {}, WEBKIT_INSPECTOR_SERVER=self.inspector)
        watch_log(log_path)
        self.log_path = log_path
        self.log = open(log_path, "ab")
        self.log_start = self.log.tell()
        self.process = subprocess.Popen([kelvo, *args], env=home.env(extra_env), stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        LAUNCHED.append(self)

    def log_text(self):
        """What this app wrote to its log since it started; None when unreadable."""
        try:
            with open(self.log_path, "rb") as f:
                f.seek(self.log_start)
                return f.read().decode("utf-8", "replace")
        except OSError:
            return None

    def window(self, timeout=75):  # ten times the slowest start seen under load
        return wait_until(lambda: (kelvo_windows() or [None])[0], timeout)

    def alive(self):
        return self.process.poll() is None

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout * SLOWER)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        """Ends the app the way a session's logout does, with SIGTERM, so that it leaves
        through its quit path (and a sanitized build checks for leaks); then whatever
        is left of its process group."""
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            self.wait_exit(EXIT_SECONDS)
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if self.process.poll() is None:
            self.process.wait(5)
        self.log.close()


# --- processes ----------------------------------------------------------------------

def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            # The command may hold spaces and parentheses; the fields follow the last ")".
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def descendants(app_pid):
    """Pids of every process descending from the app, through bwrap when sandboxed."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        ancestor = parent_of(pid)
        while ancestor and ancestor > 1:
            if ancestor == app_pid:
                found.append(pid)
                break
            ancestor = parent_of(ancestor)
    return found


def web_processes(app_pid):
    """Pids of WebKit web processes descending from the app."""
    return [pid for pid in descendants(app_pid) if comm(pid).startswith("WebKitWebProces")]


def maps(pid):
    with open("/proc/%d/maps" % pid) as f:
        return f.read()


def environment(pid):
    """A process's environment; empty for one that has left since it was listed."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            pairs = [entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry]
    except (ProcessLookupError, FileNotFoundError):
        return {}
    return {name.decode(errors="replace"): value.decode(errors="replace") for name, value in pairs}


# --- the tests ----------------------------------------------------------------------

class Context:
    def __init__(self, kelvo, out, scratch):
        self.kelvo = kelvo
        self.out = out
        self.home = Home(os.path.join(scratch, "home"))
        self.server = StandInServer()
        self.apps = []
        self.helpers = []
        self.drivers = []
        self.wm = None
        self.log_path = os.path.join(out, "app-%s.log")

    def launch(self, name, args=(), env=None, inspectable=False):
        app = App(self.kelvo, self.home, self.log_path % name, args, env, inspectable)
        self.apps.append(app)
        return app

    def window_of(self, app):
        """The app's window on X11; on Wayland no client sees another's windows, so
        None, and the page's visibility stands for the window."""
        if WAYLAND:
            return None
        window = app.window()
        check(window, "no window titled Kelvo")
        return window

    def shown(self, window):
        """Whether the window is shown: mapped on X11; on Wayland, its page visible."""
        return self.server.page_visibility() == "visible" if WAYLAND else is_mapped(window)

    def hidden(self, window):
        """Whether the window is hidden: unmapped on X11; on Wayland, its page hidden
        (once the page has said either)."""
        if WAYLAND:
            return wait_until(self.server.page_visibility, 30) == "hidden"
        return not is_mapped(window)

    def one_window(self, window):
        """On X11, whether `window` is the only Kelvo window (on Wayland it cannot be
        told)."""
        return WAYLAND or kelvo_windows() == [window]

    def start_window_manager(self):
        """Openbox, for minimising and the activation rules of a real desktop."""
        self.wm_log = open(self.log_path % "openbox", "ab")
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.home.env(), stdout=self.wm_log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        check(wait_until(lambda: "window id #" in run_tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout, 10),
              "the window manager did not start")

    def close(self):
        for driver in self.drivers:
            driver.close()
        for app in self.apps:
            app.stop()
        for helper in self.helpers:
            if helper.poll() is None:
                helper.kill()
                helper.wait(5)
        if self.wm is not None:
            self.wm.terminate()
            try:
                self.wm.wait(5)
            except subprocess.TimeoutExpired:
                self.wm.kill()
                self.wm.wait(5)
            self.wm_log.close()
        self.server.stop()


def wait_for_paint(ctx, name, timeout=75):  # the first paint took up to 7 s on a loaded machine
    """Screenshots until the window shows more than its black background."""
    path = os.path.join(ctx.out, name + ".png")

    def painted():
        screenshot(path)
        return mean_brightness(path) > 0.03

    check(wait_until(painted, timeout, 0.5), "%s: the window stayed black" % name)
    return path


WIZARD_URL = "app://localhost/index.html"
WIZARD_TITLE = "Set up Kelvo"
FIRST_STEP = "Your passwords,\nonly yours."


def page_of(ctx, app, name):
    """What the app's web view shows, read through a WebDriver session attached to the
    running process: {"url", "title", "visibility", "first_step", "shortcut"}; "shortcut"
    is what the first step shows about the quick-search key: ("yes", its key caps)
    where it is registered, ("no", the command to bind) where not."""
    from webdriver_test import Driver, WebDriverError  # it imports this module

    driver = Driver(ctx.home.env(), os.path.join(ctx.out, "webdriver-%s.log" % name), target=app.inspector)
    try:
        driver.start_session({}, timeout=20)
        # The page may still be loading, or turning to the wizard.
        wait_until(lambda: driver.command("GET", "/title") == WIZARD_TITLE, 15, 0.25)
        seen = {"url": driver.command("GET", "/url"), "title": driver.command("GET", "/title")}
        # Hidden while the window is; the wizard's window is shown at once.
        visibility = lambda: driver.command("POST", "/execute/sync", {  # noqa: E731
            "script": "return document.visibilityState", "args": []})
        seen["visibility"] = wait_until(lambda: visibility() == "visible", 10, 0.25) and "visible" or visibility()
        try:
            seen["first_step"] = driver.when(lambda: driver.text('[data-step="0"] h1'), "reading the first step", 5)
            # Shown once get_setup has answered: the platform's texts, then one of the two.
            shortcut = lambda: driver.command("POST", "/execute/sync", {  # noqa: E731
                "script": "const [shown] = [...document.querySelectorAll("
                          "'.step[data-step=\"0\"] li:not([hidden]) [data-shortcut]:not([hidden])')];"
                          "return shown ? [shown.dataset.shortcut,"
                          " [...shown.querySelectorAll('kbd, code')].map((k) => k.textContent)] : null",
                "args": []})
            seen["shortcut"] = wait_until(shortcut, 10, 0.25)
        except (Failure, WebDriverError):
            seen["first_step"] = seen["shortcut"] = None
        return seen
    finally:
        driver.close()


def check_shows_the_wizard(ctx, app, name):
    seen = page_of(ctx, app, name)
    check(seen["url"] == WIZARD_URL and seen["title"] == WIZARD_TITLE and seen["first_step"] == FIRST_STEP and
          seen["visibility"] == "visible",
          "%s: the window does not show the wizard: %r" % (name, seen))
    # This build runs on Linux: the wizard names the keys of this keyboard where the
    # X11 grab holds them; headless mutter has no shortcuts portal, so there it says
    # which command to bind instead.
    expected = (["no", ["gapplication action app.kelvo.desktop quick-search"]] if WAYLAND
                else ["yes", ["Super", "Shift", "Space"]])
    check(seen["shortcut"] == expected, "%s: the wizard's shortcut text is %r, not %r" % (name, seen["shortcut"], expected))


def test_first_run_opens_wizard(ctx):
    # On Wayland the toplevel's app id ties the window to its desktop entry; the
    # protocol log shows what the app asked the compositor for.
    app = ctx.launch("first-run", env={"WAYLAND_DEBUG": "client"} if WAYLAND else None, inspectable=True)
    if not WAYLAND:  # the window's size, hints and pixels, read from the X server
        window = app.window()
        check(window, "no window titled Kelvo")
        check(wait_until(lambda: is_mapped(window), 75), "the wizard window is not shown")
        info = window_info(window)
        check((info.get("Width"), info.get("Height")) == ("1280", "820"),
              "window is %sx%s, not 1280x820" % (info.get("Width"), info.get("Height")))
        hints = run_tool("xprop", "-id", window, "WM_NORMAL_HINTS", "_NET_WM_ICON").stdout
        check("minimum size: 900 by 600" in hints, "no 900x600 minimum size: %s" % hints[:300])
        check("Icon (32 x 32)" in hints, "the window has no 32x32 icon")
        path = wait_for_paint(ctx, "wizard")
        # The wizard's own dark page, not the stand-in server's blue one.
        check(pixel(path, 1200, 60) != "srgb(30,58,138)", "the window shows the server page")
    check_shows_the_wizard(ctx, app, "first-run")
    if WAYLAND:
        with open(app.log_path, "rb") as f:
            f.seek(app.log_start)
            app_ids = set(re.findall(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', f.read().decode("utf-8", "replace")))
        check(app_ids == {"app.kelvo.desktop"}, "the toplevel's app ids: %r" % app_ids)
    # The wizard has had get_setup answered; a bounded look for a request that must not come.
    time.sleep(1)
    check(ctx.server.all_requests() == [], "the stand-in server was contacted before setup")
    check(app.alive(), "the app ended")


def keys(window, *sequence, pause=0):
    """Types into the focused window; each item is a key name or ("type", text). The
    X server hands the keys to the window in order; `pause` (seconds between keys) is
    a person's pace, for a screen reader to speak each stop, never a wait."""
    run_tool("xdotool", "windowfocus", "--sync", window)
    for item in sequence:
        if isinstance(item, tuple):
            run_tool("xdotool", "type", "--delay", "20", item[1])
        else:
            run_tool("xdotool", "key", "--clearmodifiers", item)
        time.sleep(pause)


def page_script(driver, script, *args):
    return driver.command("POST", "/execute/sync", {"script": script, "args": list(args)})


def type_the_wizard(app, window, home, out, origin, drivers):
    """Finishes the wizard with real key presses: open at login stays on. The page is
    only read, to type each step's keys once the step has focused its first input or
    primary button. The WebDriver session is added to `drivers`, for closing."""
    from webdriver_test import Driver  # it imports this module

    driver = Driver(home.env(), os.path.join(out, "webdriver-wizard-keys.log"), target=app.inspector)
    drivers.append(driver)
    driver.start_session({}, timeout=20)

    def at(css, *sequence):
        focused = lambda: page_script(driver, "const e = document.activeElement;"  # noqa: E731
                                      " return e ? e.matches(arguments[0]) : false", css)
        check(wait_until(focused, 30, 0.1), "%s is not focused: %r" % (css, page_script(
            driver, "const e = document.activeElement; return e ? e.outerHTML.slice(0, 120) : null")))
        keys(window, *sequence)

    at('[data-step="0"] [data-next]', "Return")                     # Get started, once get_setup has answered
    at("#accept", "space", "Tab", "Tab")                             # the acceptance box
    at("#accept-next", "Return")                                     # Accept and continue
    at("#server", "ctrl+a", ("type", origin))                        # the server address
    check(wait_until(lambda: page_script(driver, "return document.getElementById('server').value") == origin,
                     30, 0.1), "the address typed is not in the field")
    at("#server", "Return")
    at("#autostart", "Tab", "Tab")                                   # keep open at login on
    at('[data-step="3"] [data-next]', "Return")                      # Continue
    at("#finish", "Return")                                          # Open Kelvo


@x11_only("types into the wizard with xdotool")
def test_finishing_the_wizard_saves_and_opens_the_server(ctx):
    app = ctx.launch("wizard-finish", inspectable=True)
    window = app.window()
    check(window and wait_until(lambda: is_mapped(window), 75), "the wizard window is not shown")
    wait_for_paint(ctx, "wizard-start")
    type_the_wizard(app, window, ctx.home, ctx.out, ctx.server.origin, ctx.drivers)
    loaded = ctx.server.wait_for_report("loaded", 20)
    check(loaded and loaded[0]["href"] == ctx.server.origin + "/", "the server did not open: %r" % loaded)
    with open(ctx.home.settings_file, encoding="utf-8") as f:
        saved = json.load(f)
    check(saved == {"serverUrl": ctx.server.origin + "/", "acceptedVersion": legal_version()},
          "settings.json holds %r" % saved)
    autostart = os.path.join(ctx.home.config, "autostart", "Kelvo.desktop")
    check(os.path.isfile(autostart), "open at login wrote no autostart entry")
    results = ctx.server.wait_for_report("results", 20)
    check(results and results[0]["open_in_browser"] == {"ok": True, "value": None} and
          results[0]["get_setup"]["ok"] is False, "the server page's rights are wrong: %r" % results)
    check(len(kelvo_windows()) == 1, "finishing setup opened another window")


def test_server_page_calls_the_bridge(ctx):
    ctx.home.write_settings(ctx.server.origin + "/", legal_version())
    app = ctx.launch("server-page")
    results = ctx.server.wait_for_report("results", 30)
    check(results, "the server page reported no results; reports: %r" % ctx.server.reports)
    r = results[0]
    not_allowed = "Command %s not allowed by the app's permissions"
    expect = {
        "set_screen_protection": {"ok": True, "value": None},
        # X11 cannot keep a window out of capture, and the page is told so.
        "set_screen_protection_on": {"ok": False, "error": "This desktop can't hide windows from screen capture"},
        "set_screen_protection_string": {
            "ok": False, "error": "invalid args `enabled` for command `set_screen_protection`: "
                                  "invalid type: string \"true\", expected a boolean"},
        "open_in_browser": {"ok": True, "value": None},
        "open_in_browser_other_host": {"ok": False, "error": "Not a Kelvo page"},
        "get_setup": {"ok": False, "error": not_allowed % "get_setup"},
        "finish_setup": {"ok": False, "error": not_allowed % "finish_setup"},
        "not_a_command": {"ok": False, "error": not_allowed % "delete_everything"},
        "set_presence": {"ok": True, "value": False},
        "listen": {"ok": True, "value": "function"},
        "stale_frame": {"ok": False, "error": "The page that made this call is no longer shown"},
    }
    for key, wanted in expect.items():
        check(r.get(key) == wanted, "%s answered %r, expected %r" % (key, r.get(key), wanted))
    check(r["listen_bad_name"]["ok"] is False, "a listen with an invalid event name was accepted")
    check(r["read_packaged"]["ok"] is False, "the server page read a packaged file: %r" % r["read_packaged"])

    # The sandboxed frame has the server's URL but an opaque origin: nothing.
    frame = ctx.server.wait_for_report("frame-results:/frame", 10)
    check(frame, "the sandboxed frame reported nothing")
    frame = frame[0]
    check(frame["origin"] == "null" and frame["bridge"] == "object", "unexpected frame: %r" % frame)
    for key, command in (("open_in_browser", "open_in_browser"), ("set_screen_protection", "set_screen_protection")):
        check(frame[key] == {"ok": False, "error": not_allowed % command},
              "the sandboxed frame's %s answered %r" % (key, frame[key]))
    check(frame["listen"] == {"ok": False, "error": not_allowed % "event:listen"},
          "the sandboxed frame may listen: %r" % frame["listen"])

    # The frame on another origin never loads; its address goes to the browser,
    # and so does the page that open_in_browser asked for.
    foreign = ctx.server.foreign_origin
    wanted_opened = [ctx.server.origin + "/help/start?x=1", foreign + "/frame", foreign + "/away", foreign + "/redirected"]
    if not WAYLAND:  # clicked with xdotool
        # New windows, from a link with a target and from script on a click.
        run_tool("xdotool", "mousemove", "--sync", "60", "615", "click", "1")
        run_tool("xdotool", "mousemove", "--sync", "900", "400", "click", "1")
        wanted_opened += [foreign + "/popup", foreign + "/tab"]
    check(wait_until(lambda: all(u in ctx.home.opened() for u in wanted_opened), 10),
          "the browser got %r, expected %r" % (ctx.home.opened(), wanted_opened))
    check(not any(h.startswith("localhost:") for _, _, h in ctx.server.all_requests()),
          "the frame of another origin was loaded in the window")
    check(not any(u.startswith("http://evil.example") or "from-" in u for u in ctx.home.opened()),
          "a refused call opened a page: %r" % ctx.home.opened())
    still = ctx.server.wait_for_report("still-here", 10)
    check(still and still[0]["href"] == ctx.server.origin + "/", "the window left the server page: %r" % still)
    check(len(ctx.server.page_loads()) == 1, "the page reloaded")
    check(ctx.server.page_visibility() == "visible", "the page is %s" % ctx.server.page_visibility())
    if not WAYLAND:
        check(len(kelvo_windows()) == 1, "a window opened")
        wait_for_paint(ctx, "server")
    check(app.alive(), "the app ended")


def test_hidden_start_then_second_launch_shows(ctx):
    ctx.home.write_settings(ctx.server.origin + "/", legal_version())
    app = ctx.launch("hidden", ["--hidden"])
    window = ctx.window_of(app)
    check(ctx.server.wait_for_report("loaded", 30), "the page did not load while hidden")
    check(ctx.hidden(window), "the window is shown despite --hidden")

    second = ctx.launch("second")
    check(second.wait_exit(75) == 0, "the second launch did not hand over and exit 0")
    check(wait_until(lambda: ctx.shown(window), 75), "the second launch did not show the window")
    check(len(ctx.server.page_loads()) == 1, "the page was loaded again: %r" % ctx.server.page_loads())
    check(app.alive() and ctx.one_window(window), "not exactly one app with one window")


@x11_only("closes the window with WM_DELETE_WINDOW and types Ctrl+Q with xdotool")
def test_close_hides_and_keeps_the_page_then_ctrl_q_quits(ctx):
    ctx.home.write_settings(ctx.server.origin + "/", legal_version())
    app = ctx.launch("close")
    window = app.window()
    check(window and wait_until(lambda: is_mapped(window), 75), "the window is not shown")
    check(ctx.server.wait_for_report("results", 30), "the page did not finish loading")
    send_close_request(window)
    check(wait_until(lambda: not is_mapped(window), 75), "a close request did not hide the window")
    # The app lived on: the launch below hands over to it and shows this same window
    # with the page it had.
    check(app.alive(), "closing the window ended the app")

    check(ctx.launch("reopen").wait_exit(75) == 0, "the second launch did not exit 0")
    check(wait_until(lambda: is_mapped(window), 75), "reopening did not show the window")
    check(len(ctx.server.page_loads()) == 1, "the page was loaded again after reopening")
    check(window in kelvo_windows(), "reopening made another window")

    run_tool("xdotool", "windowfocus", "--sync", window)
    run_tool("xdotool", "key", "--clearmodifiers", "ctrl+q")
    code = app.wait_exit(10)
    check(code == 0, "Ctrl+Q ended the app with %r, expected 0" % code)


def test_kelvo_url_overrides_without_being_stored(ctx):
    # A stored address where nothing listens; KELVO_URL points at the stand-in.
    ctx.home.write_settings("http://127.0.0.1:9/", legal_version())
    with open(ctx.home.settings_file, "rb") as f:
        before = f.read()
    app = ctx.launch("kelvo-url", env={"KELVO_URL": ctx.server.origin})
    loaded = ctx.server.wait_for_report("loaded", 30)
    check(loaded and loaded[0]["href"] == ctx.server.origin + "/", "KELVO_URL was not opened: %r" % loaded)
    results = ctx.server.wait_for_report("results", 20)
    check(results and results[0]["open_in_browser"] == {"ok": True, "value": None},
          "the KELVO_URL origin did not get the server commands: %r" % results)
    app.stop()
    with open(ctx.home.settings_file, "rb") as f:
        check(f.read() == before, "settings.json changed")


def test_invalid_kelvo_url_opens_the_wizard(ctx):
    ctx.home.write_settings(ctx.server.origin + "/", legal_version())
    app = ctx.launch("bad-kelvo-url", env={"KELVO_URL": "ftp://" + ctx.server.origin[7:]}, inspectable=True)
    if not WAYLAND:
        window = app.window()
        check(window and wait_until(lambda: is_mapped(window), 75), "no window")
        wait_for_paint(ctx, "bad-kelvo-url")
    check_shows_the_wizard(ctx, app, "bad-kelvo-url")
    # The wizard has had get_setup answered; a bounded look for a request that must not come.
    time.sleep(1)
    check(ctx.server.all_requests() == [], "the server was contacted despite an invalid KELVO_URL")


def test_stale_acceptance_opens_the_wizard(ctx):
    ctx.home.write_settings(ctx.server.origin + "/", "1999-01-01")
    app = ctx.launch("stale", inspectable=True)
    if not WAYLAND:
        window = app.window()
        check(window and wait_until(lambda: is_mapped(window), 75), "no window")
        wait_for_paint(ctx, "stale")
    check_shows_the_wizard(ctx, app, "stale")
    # The wizard has had get_setup answered; a bounded look for a request that must not come.
    time.sleep(1)
    check(ctx.server.all_requests() == [], "the server was contacted despite a stale acceptance")


SERVER_BLUE = "srgb(30,58,138)"  # the stand-in page's background


def page_events(ctx, name):
    with ctx.server.lock:
        return [e for e in ctx.server.reports.get("event", []) if e.get("event") == name]


def start_on_server(ctx, name, args=("--hidden",), inspectable=False):
    """The app on the stand-in server, its page listening for page events."""
    ctx.home.write_settings(ctx.server.origin + "/", legal_version())
    app = ctx.launch(name, list(args), inspectable=inspectable)
    window = ctx.window_of(app)
    results = ctx.server.wait_for_report("results", 30)
    check(results and results[0]["listen_quick_search"] == {"ok": True, "value": "function"},
          "the server page is not listening: %r" % results)
    # The page's own attempts to leave come right after its results; let them pass.
    check(ctx.server.wait_for_report("still-here", 10), "the server page did not settle")
    return app, window


def shows_the_wizard(ctx, name):
    """The window shows the packaged wizard, not the stand-in's blue page."""
    path = os.path.join(ctx.out, name + ".png")

    def wizard():
        screenshot(path)
        return mean_brightness(path) > 0.03 and pixel(path, 1200, 60) != SERVER_BLUE

    return wait_until(wizard, 20, 0.5)


def test_tray_menu_lock_keeps_the_window_hidden_and_open_shows_it(ctx):
    app, window = start_on_server(ctx, "tray-lock-open")
    check(ctx.hidden(window), "the window is shown despite --hidden")
    menu = wait_until(exported_menu, 15)
    check([text for _, text in menu] == ["Open Kelvo", "Lock Kelvo", "---", "Run setup again\u2026", "---", "Quit Kelvo"],
          "the exported menu is %r" % menu)

    click_menu("Lock Kelvo")
    check(wait_until(lambda: page_events(ctx, "kelvo://lock"), 10), "the page got no lock event")
    # A bounded look for a second lock event after the first.
    time.sleep(1.5)
    locks = page_events(ctx, "kelvo://lock")
    check(len(locks) == 1 and locks[0]["payload"] is None, "lock events: %r" % locks)
    check(ctx.hidden(window), "locking showed the window")
    check(len(ctx.server.page_loads()) == 1 and ctx.one_window(window), "locking reloaded the page or made a window")

    click_menu("Open Kelvo")
    check(wait_until(lambda: ctx.shown(window), 10), "Open Kelvo did not show the window")
    # A bounded look for a page event that showing must not send.
    time.sleep(1)
    check(len(page_events(ctx, "kelvo://lock")) == 1 and not page_events(ctx, "kelvo://quick-search"),
          "opening sent a page event: %r" % ctx.server.reports.get("event"))
    check(len(ctx.server.page_loads()) == 1, "opening reloaded the page")
    check(app.alive(), "the app ended")


@x11_only("closes the window with WM_DELETE_WINDOW between the rounds")
def test_tray_menu_run_setup_again_twice_shows_the_wizard(ctx):
    app, window = start_on_server(ctx, "tray-setup", inspectable=True)
    wanted = {"serverUrl": ctx.server.origin + "/", "acceptedVersion": None}
    saved = []
    for round_ in (1, 2):
        click_menu("Run setup again\u2026")
        check(wait_until(lambda: is_mapped(window), 75), "round %d: the window was not shown" % round_)
        with open(ctx.home.settings_file, encoding="utf-8") as f:
            text = f.read()
        check(json.loads(text) == wanted, "round %d: settings.json holds %s" % (round_, text))
        saved.append(text)
        check(shows_the_wizard(ctx, "tray-setup-%d" % round_), "round %d: the window stayed black or blue" % round_)
        check_shows_the_wizard(ctx, app, "tray-setup-%d" % round_)
        send_close_request(window)
        check(wait_until(lambda: not is_mapped(window), 75), "the window did not hide")
    check(saved[0] == saved[1], "the second run left another file: %r" % saved)
    check(len(ctx.server.page_loads()) == 1 and kelvo_windows() == [window], "the server page came back or a window opened")
    check(app.alive(), "the app ended")


def test_tray_menu_quit_while_hidden_exits_0(ctx):
    app, window = start_on_server(ctx, "tray-quit")
    check(ctx.hidden(window), "the window is shown despite --hidden")
    click_menu("Quit Kelvo")
    code = app.wait_exit(10)
    check(code == 0, "Quit Kelvo ended the app with %r, expected 0" % code)


def press_quick_search(ctx, window, state, is_forward):
    before = len(page_events(ctx, "kelvo://quick-search"))
    run_tool("xdotool", "key", "super+shift+space")
    check(wait_until(lambda: is_mapped(window) and is_forward(window), 10),
          "%s: the window did not come forward (mapped %s, active %s, focus %s)" %
          (state, is_mapped(window), active_window(), focused_window()))
    check(wait_until(lambda: len(page_events(ctx, "kelvo://quick-search")) > before, 10),
          "%s: the page got no quick-search event" % state)
    # A bounded look for a second event from the one press.
    time.sleep(1)
    events = page_events(ctx, "kelvo://quick-search")
    check(len(events) == before + 1 and events[-1]["payload"] is None,
          "%s: one press gave %r" % (state, events[before:]))


@x11_only("presses Super+Shift+Space with xdotool for the X11 grab")
def test_shortcut_brings_the_window_forward_from_hidden_minimised_and_behind(ctx):
    ctx.start_window_manager()
    app, window = start_on_server(ctx, "shortcut")
    check(not is_mapped(window), "the window is shown despite --hidden")
    is_active = lambda w: active_window() == w  # noqa: E731

    press_quick_search(ctx, window, "hidden", is_active)

    run_tool("xdotool", "windowminimize", "--sync", window)
    check(wait_until(lambda: not is_mapped(window), 75), "the window did not minimise")
    press_quick_search(ctx, window, "minimised", is_active)

    other = subprocess.Popen(["xlogo", "-geometry", "300x300+50+50"], start_new_session=True)
    ctx.helpers.append(other)
    logo = wait_until(lambda: run_tool("xdotool", "search", "--classname", "xlogo").stdout.split(), 10)
    check(logo, "xlogo did not appear")
    run_tool("xdotool", "windowactivate", "--sync", logo[0])
    check(wait_until(lambda: active_window() == logo[0], 10), "another window could not be made active")
    press_quick_search(ctx, window, "behind another window", is_active)

    check(not page_events(ctx, "kelvo://lock"), "the shortcut sent a lock event")
    check(len(ctx.server.page_loads()) == 1 and app.alive(), "the page reloaded or the app ended")


@x11_only("presses Super+Shift+Space with xdotool for the X11 grab")
def test_shortcut_without_a_window_manager_focuses_the_hidden_window(ctx):
    app, window = start_on_server(ctx, "shortcut-bare")
    press_quick_search(ctx, window, "hidden", lambda w: focused_window() == w)
    check(app.alive(), "the app ended")


@x11_only("presses Super+Shift+Space with xdotool for the X11 grab")
def test_shortcut_taken_by_another_client_still_starts(ctx):
    holder = ShortcutHolder()
    try:
        app, window = start_on_server(ctx, "shortcut-taken", args=())
        check(wait_until(lambda: is_mapped(window), 75), "the window is not shown")
        run_tool("xdotool", "key", "super+shift+space")
        # The command's event comes after the key's would have: the X server had
        # delivered the key before the command was sent. Then exactly one event.
        run_tool("gapplication", "action", APP_BUS_NAME, "quick-search")
        check(wait_until(lambda: page_events(ctx, "kelvo://quick-search"), 30), "the command's event did not come")
        time.sleep(0.5)  # and a bounded look past it
        check(len(page_events(ctx, "kelvo://quick-search")) == 1,
              "the app got the shortcut another client holds: %r" % page_events(ctx, "kelvo://quick-search"))
        check(app.alive(), "the app ended")
        with open(ctx.log_path % "shortcut-taken", "rb") as f:
            log = f.read().decode("utf-8", "replace").lower()
        check("shortcut" not in log and "taken" not in log, "the app reported the taken shortcut: %s" % log[-400:])
    finally:
        holder.close()


def test_quick_search_command_acts_on_the_running_app(ctx):
    app, window = start_on_server(ctx, "quick-search-command")
    check(ctx.hidden(window), "the window is shown despite --hidden")
    check(ctx.launch("quick-search-second", ["--quick-search"]).wait_exit(75) == 0,
          "kelvo --quick-search did not hand over and exit 0")
    check(wait_until(lambda: ctx.shown(window), 10), "kelvo --quick-search did not show the window")
    check(wait_until(lambda: page_events(ctx, "kelvo://quick-search"), 10), "the page got no quick-search event")
    # A bounded look for a second event from the one command.
    time.sleep(1)
    events = page_events(ctx, "kelvo://quick-search")
    check(len(events) == 1 and events[0]["payload"] is None, "one command gave %r" % events)
    check(not page_events(ctx, "kelvo://lock"), "the command sent a lock event")
    check(len(ctx.server.page_loads()) == 1 and ctx.one_window(window), "the page reloaded or a window opened")
    check(app.alive(), "the app ended")


DESKTOP_ENTRY = os.path.join(SOURCE, "packaging", "linux", "app.kelvo.desktop.desktop")


def desktop_actions():
    """{action id: (name, Exec argv)} of the packaged desktop entry."""
    actions, current = {}, None
    with open(DESKTOP_ENTRY, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("[Desktop Action "):
                current = line[len("[Desktop Action "):-1]
                actions[current] = [None, None]
            elif line.startswith("[") or current is None or "=" not in line:
                continue
            else:
                key, _, value = line.partition("=")
                if key == "Name":
                    actions[current][0] = value
                elif key == "Exec":
                    actions[current][1] = shlex.split(value)
    return {k: tuple(v) for k, v in actions.items()}


def run_desktop_action(ctx, action):
    """What a launcher without D-Bus activation runs for the entry's action."""
    name, argv = desktop_actions()[action]
    result = subprocess.run(argv, env=ctx.home.env(), capture_output=True, text=True, timeout=15)
    check(result.returncode == 0, "%r (%s) failed: %s" % (name, " ".join(argv), result.stderr.strip()))


def bus_has_owner(name):
    out = run_tool("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                   "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name).stdout
    return "true" in out


def tray_texts(ctx, app, name):
    """[(data-tray, hidden, text)] of the wizard's texts that depend on a tray."""
    from webdriver_test import Driver  # it imports this module

    driver = Driver(ctx.home.env(), os.path.join(ctx.out, "webdriver-%s.log" % name), target=app.inspector)
    try:
        driver.start_session({}, timeout=20)
        script = ("return [...document.querySelectorAll('[data-tray]')]"
                  ".map((e) => [e.dataset.tray, e.hidden, e.textContent])")
        # get_setup answers once the page has loaded: wait for the texts to settle.
        wait_until(lambda: any(not hidden for _, hidden, _ in driver.command(
            "POST", "/execute/sync", {"script": script, "args": []})), 10, 0.25)
        return [tuple(item) for item in driver.command("POST", "/execute/sync", {"script": script, "args": []})]
    finally:
        driver.close()


@x11_only("reads WM_CLASS and looks for XEmbed icons with xprop and xdotool")
def test_desktop_entry_actions_reach_the_running_app_without_a_tray_host(ctx):
    check(not bus_has_owner("org.kde.StatusNotifierWatcher"), "this session has a StatusNotifier watcher")
    check(set(desktop_actions()) == {"lock", "setup", "quit"} and
          [desktop_actions()[a][0] for a in ("lock", "setup", "quit")] ==
          ["Lock Kelvo", "Run setup again\u2026", "Quit Kelvo"], "the entry's actions are %r" % desktop_actions())
    app, window = start_on_server(ctx, "desktop-actions", inspectable=True)
    # The window is the desktop entry's, on X11 by WM_CLASS and GTK's application id.
    props = run_tool("xprop", "-id", window, "WM_CLASS", "_GTK_APPLICATION_ID").stdout
    check('WM_CLASS(STRING) = "app.kelvo.desktop", "app.kelvo.desktop"' in props and
          '_GTK_APPLICATION_ID(UTF8_STRING) = "app.kelvo.desktop"' in props, "the window says %s" % props)

    run_desktop_action(ctx, "lock")
    check(wait_until(lambda: page_events(ctx, "kelvo://lock"), 10), "the page got no lock event")
    # Longer than the tray library's fallback delay: no XEmbed icon, and still alive.
    time.sleep(4)
    check(len(page_events(ctx, "kelvo://lock")) == 1 and not is_mapped(window), "locking: %r, mapped %s" % (
        page_events(ctx, "kelvo://lock"), is_mapped(window)))
    embedded = [w for w in run_tool("xdotool", "search", "--name", "^Kelvo$").stdout.split()
                if "_XEMBED_INFO(" in run_tool("xprop", "-id", w, "_XEMBED_INFO").stdout]
    check(embedded == [], "a fallback tray icon appeared: %r" % embedded)
    check(app.alive(), "the app ended without a tray host")

    run_desktop_action(ctx, "setup")
    check(wait_until(lambda: is_mapped(window), 75), "Run setup again\u2026 did not show the window")
    check(shows_the_wizard(ctx, "desktop-actions-setup"), "the window does not show the wizard")
    with open(ctx.home.settings_file, encoding="utf-8") as f:
        check(json.load(f)["acceptedVersion"] is None, "the acceptance was kept")
    # Where there is no tray, the wizard says where Kelvo is instead.
    texts = tray_texts(ctx, app, "desktop-actions")
    check(texts and all(hidden == (kind == "yes") for kind, hidden, _ in texts) and
          any("open it from your apps" in text for kind, _, text in texts if kind == "no"),
          "the wizard's tray texts: %r" % texts)

    run_desktop_action(ctx, "quit")
    check(app.wait_exit(10) == 0, "Quit Kelvo did not end the app with 0")


def test_quick_search_command_that_starts_kelvo_delivers_its_event(ctx):
    ctx.home.write_settings(ctx.server.origin + "/", legal_version())
    app = ctx.launch("quick-search-start", ["--quick-search"])
    window = ctx.window_of(app)
    results = ctx.server.wait_for_report("results", 30)
    check(results and results[0]["listen_quick_search"] == {"ok": True, "value": "function"},
          "the server page is not listening: %r" % results)
    check(wait_until(lambda: page_events(ctx, "kelvo://quick-search"), 10), "the page never got the quick-search event")
    # A bounded look for a second event from the one start.
    time.sleep(1.5)
    check(wait_until(lambda: ctx.shown(window), 15), "kelvo --quick-search did not show its window")
    events = page_events(ctx, "kelvo://quick-search")
    check(len(events) == 1 and events[0]["payload"] is None, "one start gave %r" % events)
    check(not page_events(ctx, "kelvo://lock") and len(ctx.server.page_loads()) == 1, "a lock event or a reload")
    check(app.alive(), "the app ended")


def set_maximized(window):
    """What a title bar's maximise button asks the window manager for (EWMH)."""
    # _NET_WM_STATE_ADD (1) both maximised states, from a normal application (1).
    send_client_message(window, b"_NET_WM_STATE",
                        [1, b"_NET_WM_STATE_MAXIMIZED_VERT", b"_NET_WM_STATE_MAXIMIZED_HORZ", 1], to_root=True)


def is_maximized(window):
    state = run_tool("xprop", "-id", window, "_NET_WM_STATE").stdout
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def inner_size(window):
    info = window_info(window)
    return info.get("Width"), info.get("Height")


@x11_only("maximises and measures the window through the X11 window manager")
def test_window_size_and_maximised_state_are_kept_across_restarts(ctx):
    ctx.start_window_manager()
    ctx.home.write_settings(ctx.server.origin + "/", legal_version())
    with open(ctx.home.settings_file, "rb") as f:
        settings = f.read()
    state_file = os.path.join(os.path.dirname(ctx.home.settings_file), "window.json")

    def start(name):
        reports = ctx.server.report_count("visibility")
        app = ctx.launch(name)
        window = app.window()
        check(window and wait_until(lambda: is_mapped(window), 75), "%s: the window is not shown" % name)
        # The page's script has run: this scenario is about the window, not a quit
        # in the middle of the page's load.
        check(wait_until(lambda: ctx.server.report_count("visibility") > reports, 75), "%s: the page did not load" % name)
        return app, window

    def quit_(app, window, name):
        # Ctrl+Q, not a D-Bus call: the X server hands the app the key after the resize
        # or the maximised state seen here, so the app has read them when it saves.
        run_tool("xdotool", "windowfocus", "--sync", window)
        run_tool("xdotool", "key", "--clearmodifiers", "ctrl+q")
        check(app.wait_exit(10) == 0, "%s: quitting did not end the app with 0" % name)

    app, window = start("size-1")
    check(inner_size(window) == ("1280", "820"), "a first start is %r" % (inner_size(window),))
    run_tool("xdotool", "windowsize", "--sync", window, "1000", "700")
    check(wait_until(lambda: inner_size(window) == ("1000", "700"), 10), "the window was not resized")
    quit_(app, window, "size-1")
    with open(state_file, encoding="utf-8") as f:
        check(json.load(f) == {"width": 1000, "height": 700, "maximized": False}, "window.json: %r" % f.read())

    app, window = start("size-2")
    check(inner_size(window) == ("1000", "700"), "the restart is %r, not 1000x700" % (inner_size(window),))
    check(not is_maximized(window), "the restart is maximised")
    set_maximized(window)
    check(wait_until(lambda: is_maximized(window), 10), "the window manager did not maximise the window")
    quit_(app, window, "size-2")
    with open(state_file, encoding="utf-8") as f:
        check(json.load(f) == {"width": 1000, "height": 700, "maximized": True}, "window.json: %r" % f.read())

    app, window = start("size-3")
    check(wait_until(lambda: is_maximized(window), 10), "the restart is not maximised")
    with open(ctx.home.settings_file, "rb") as f:
        check(f.read() == settings, "settings.json changed")


GL_VARIABLES = ("GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES")
MESA_EGL_VENDOR = "/usr/share/glvnd/egl_vendor.d/50_mesa.json"


def gl_variables(pid):
    return {name: value for name, value in environment(pid).items() if name in GL_VARIABLES}


def test_window_process_loads_no_gl_driver(ctx):
    ctx.home.write_settings(ctx.server.origin + "/", legal_version())
    app = ctx.launch("no-gl")
    check(ctx.server.wait_for_report("loaded", 30), "the page did not load")
    if WAYLAND:
        check(wait_until(lambda: ctx.server.page_visibility() == "visible", 10), "the window is not shown")
    else:
        wait_for_paint(ctx, "no-gl")
    drivers = [line for line in maps(app.process.pid).splitlines() if "/dri/" in line or "libLLVM" in line]
    check(drivers == [], "the window process loaded a GL driver: %r" % drivers[:3])
    check(web_processes(app.process.pid), "no web process under the app")
    # Every child, the network process and the sandbox's helpers included.
    children = {pid: comm(pid) for pid in descendants(app.process.pid)}
    leaked = {"%s %d" % (name, pid): gl_variables(pid) for pid, name in children.items() if gl_variables(pid)}
    check(leaked == {}, "children inherited %r" % leaked)
    app.stop()

    # What the user set is theirs, in the app and in what it starts.
    own = {"GDK_GL": "gles", "__EGL_VENDOR_LIBRARY_FILENAMES": MESA_EGL_VENDOR}
    app = ctx.launch("own-gl", env=own)
    check(wait_until(lambda: len(ctx.server.reports.get("loaded", [])) == 2, 30), "the page did not load again")
    processes = web_processes(app.process.pid)
    check(processes, "no web process under the app")
    for pid in processes:
        check(gl_variables(pid) == own, "the web process got %r instead of the user's %r" % (gl_variables(pid), own))
    check(app.alive(), "the app ended")


TESTS = {name[len("test_"):]: fn for name, fn in sorted(globals().items()) if name.startswith("test_")}


def run_scenarios(tests, make_context, kelvo, out, names, seconds, prefix, on_failure=None):
    """Runs each named scenario in a scratch folder of its own, bounded by `seconds`.
    A scenario whose processes logged a GLib CRITICAL or WARNING fails."""
    os.makedirs(out, exist_ok=True)

    def on_alarm(signum, frame):
        raise Failure("timed out after %d s" % seconds)

    signal.signal(signal.SIGALRM, on_alarm)
    failures = 0
    for name in names:
        launched_before = len(LAUNCHED)
        scratch = tempfile.mkdtemp(prefix=prefix)
        WATCHED.clear()
        CLOSEST_WAIT[:] = [0.0, 0.0, "-"]
        ctx = make_context(kelvo, out, scratch, name)
        started = time.monotonic()
        failure = None
        signal.alarm(seconds)
        try:
            tests[name](ctx)
        except Exception as error:  # noqa: BLE001 - every failure is reported the same way
            failure = error
            for app in LAUNCHED[launched_before:]:
                app.status_at_failure = app.process.poll()
            if on_failure:
                on_failure(out, name)
            elif not WAYLAND:
                subprocess.run(["import", "-window", "root", os.path.join(out, "%s-failed.png" % name)],
                               timeout=20, capture_output=True)
            if not isinstance(error, Failure):
                traceback.print_exc()
        finally:
            signal.alarm(0)
            ctx.close()
            shutil.rmtree(scratch, ignore_errors=True)
        # Only now have the apps left, their output is complete, and a sanitized build
        # said what it found.
        problems = glib_problems()
        reports = sanitizer_reports(LAUNCHED[launched_before:])
        if failure is None and problems:
            failure = Failure("GLib complained in the log:")
        if failure is None and reports:
            failure = Failure("the sanitizers reported:\n" + "\n".join(reports))
        if failure is None:
            print("PASS %s (%.1fs; closest wait %.0f%% of its deadline, %.1fs, at %s)" % (
                name, time.monotonic() - started, 100 * CLOSEST_WAIT[0], CLOSEST_WAIT[1], CLOSEST_WAIT[2]),
                flush=True)
        else:
            failures += 1
            print("FAIL %s: %s" % (name, failure), flush=True)
            if problems:
                if "GLib complained" not in str(failure):
                    print("  and GLib complained in the log:", flush=True)
                for line in problems:
                    print("  " + line, flush=True)
            if reports and "sanitizers reported" not in str(failure):
                print("and the sanitizers reported:\n" + "\n".join(reports), flush=True)
            for tail in log_tails(LAUNCHED[launched_before:]):
                print(tail, flush=True)
    return 1 if failures else 0


class HeadlessMutter:
    """GNOME's compositor, Wayland only: no X server, no tray host. Its socket lives
    in the run's runtime folder, as a desktop session's does."""

    NAME = "wayland-kelvo"

    def __init__(self, out, label):
        self.runtime = os.environ["XDG_RUNTIME_DIR"]
        self.socket = os.path.join(self.runtime, self.NAME)
        os.environ.update({"WAYLAND_DISPLAY": self.NAME, "GDK_BACKEND": "wayland"})
        os.environ.pop("DISPLAY", None)
        self.log = open(os.path.join(out, "mutter-%s.log" % label), "wb")
        self.process = subprocess.Popen(["mutter", "--wayland", "--headless", "--no-x11", "--virtual-monitor",
                                         "1280x800", "--wayland-display", self.NAME], stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        check(wait_until(lambda: os.path.exists(self.socket) or self.process.poll() is not None, 20, 0.05) and
              self.process.poll() is None, "mutter did not start (exit status %r)" % self.process.poll())

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(5)
        self.log.close()


def lend_wayland_socket(runtime):
    """A test that gives the app a runtime folder of its own puts the compositor's
    socket there too, as a desktop session's runtime folder holds it."""
    if WAYLAND:
        os.symlink(os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"]),
                   os.path.join(runtime, os.environ["WAYLAND_DISPLAY"]))


def inside_a_display(script, arguments, tools, timeout, wayland):
    """Restarts `script` with `arguments` in a D-Bus session of its own, under Xvfb or,
    with `wayland`, with the switch that makes it start a headless mutter."""
    needed = ("dbus-run-session", "mutter", *(t for t in tools if t not in X11_TOOLS)) if wayland else \
        ("dbus-run-session", "Xvfb", *tools)
    for tool in needed:
        if shutil.which(tool) is None:
            print("missing %s: run ./scripts/deps.sh" % tool)
            return 1
    # A runtime folder of the run's own: the accessibility bus that the session starts
    # keeps its socket there, apart from every other run's.
    runtime = tempfile.mkdtemp(prefix="kelvo-e2e-runtime-")
    env = dict(os.environ, **{INSIDE: "1", "XDG_RUNTIME_DIR": runtime})
    for name in ("DISPLAY", "WAYLAND_DISPLAY", WAYLAND_SWITCH):
        env.pop(name, None)
    command = ["dbus-run-session", "--"]
    if wayland:
        env[WAYLAND_SWITCH] = "1"
    else:
        command += [sys.executable, XVFB_RUN, "-s", "-screen 0 1600x1000x24 -nolisten tcp", "--"]
    command += [sys.executable, os.path.abspath(script), *arguments]
    try:
        return subprocess.run(command, env=env, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        print("the end-to-end run of %s timed out" % os.path.basename(script))
        return 1
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def scenario_main(script, tests, make_context, tools, seconds, prefix, on_failure=None):
    """The command line of a scenario script: --kelvo, --out, --only NAME and
    --wayland. Without a display of its own the script restarts itself inside
    `dbus-run-session -- xvfb-run`, or with --wayland inside `dbus-run-session` with a
    headless mutter, where the scenarios marked x11_only are skipped."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvo", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", action="append", choices=sorted(tests))
    parser.add_argument("--wayland", action="store_true")
    args = parser.parse_args()
    names = args.only or sorted(tests)
    seconds *= SLOWER

    if os.environ.get(INSIDE) != "1":
        if args.wayland:
            for name in names:
                if getattr(tests[name], "x11_only", None):
                    print("SKIP %s on Wayland: %s" % (name, tests[name].x11_only), flush=True)
            names = [name for name in names if not getattr(tests[name], "x11_only", None)]
            if not names:
                return SKIPPED
        arguments = ["--kelvo", os.path.abspath(args.kelvo), "--out", os.path.abspath(args.out)]
        for name in names:
            arguments += ["--only", name]
        if args.wayland:
            arguments.append("--wayland")
        return inside_a_display(script, arguments, tools, seconds * len(names) + 60, args.wayland)

    kelvo, out = os.path.abspath(args.kelvo), os.path.abspath(args.out)
    if not WAYLAND:
        return run_scenarios(tests, make_context, kelvo, out, names, seconds, prefix, on_failure)
    os.makedirs(out, exist_ok=True)
    compositor = HeadlessMutter(out, names[0] if len(names) == 1 else os.path.basename(script)[:-3])
    try:
        return run_scenarios(tests, make_context, kelvo, out, names, seconds, prefix, on_failure)
    finally:
        compositor.close()


def main():
    return scenario_main(__file__, TESTS, lambda kelvo, out, scratch, name: Context(kelvo, out, scratch),
                         ("xdotool", "xwininfo", "xprop", "import", "convert", "gdbus", "gapplication", "openbox", "xlogo"),
                         TEST_SECONDS, "kelvo-e2e-")


if __name__ == "__main__":
    sys.exit(main())
