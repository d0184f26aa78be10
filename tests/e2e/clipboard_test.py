#!/usr/bin/env python3
"""Copies from the vault page: each reaches the clipboard marked secret for
clipboard managers (the target x-kde-passwordManagerHint reading "secret") beside
the engine's own targets, whose bytes are unchanged; Lock and Quit clear a copy the
vault made and leave another program's copy alone.

    clipboard_test.py --kelvo build/kelvo --out DIR [--only NAME] [--wayland]

On X11 the copies are made with a real pointer and keyboard (xdotool) and read with
xclip. Under headless mutter the seat has no keyboard, so no client holds the focus
that Wayland asks of whoever sets or reads the clipboard: the test opens a remote
desktop session on mutter (its virtual keyboard gives the seat one), clicks through
WebDriver and reads with wl-paste."""

import os
import re
import select
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import (SLOWER, WAYLAND, App, check, click_menu, is_mapped, legal_version, run_tool, scenario_main,  # noqa: E402
                 wait_until, x11_only)
import vault_site  # noqa: E402
import vault_test  # noqa: E402

TEST_SECONDS = 150
HINT = "x-kde-passwordManagerHint"
# What WebKitGTK 2.50 offers for copied text (the toolkit's own targets, the text
# targets, and for a copy from the page's script or its selection, the engine's
# custom data), measured without the mark; with it, the same plus the mark.
TEXT_TARGETS = ["UTF8_STRING", "COMPOUND_TEXT", "TEXT", "STRING", "text/plain;charset=utf-8", "text/plain"]
TOOLKIT_TARGETS = ["TIMESTAMP", "TARGETS", "MULTIPLE", "SAVE_TARGETS"]
CUSTOM = "org.webkitgtk.WebKit.custom-pasteboard-data"
OTHER = "copied by another program"


# --- the clipboard, as another X11 or Wayland client reads it ---------------------

def targets():
    if WAYLAND:
        out = run_tool("wl-paste", "--list-types")
    else:
        out = run_tool("xclip", "-selection", "clipboard", "-t", "TARGETS", "-o")
    return out.stdout.split() if out.returncode == 0 else []


def read(target):
    """The bytes the clipboard gives for `target`, None when it has none."""
    if WAYLAND:
        args = ["wl-paste", "--no-newline", "--type", target]
    else:
        args = ["xclip", "-selection", "clipboard", "-t", target, "-o"]
    out = subprocess.run(args, capture_output=True, timeout=10)
    return out.stdout if out.returncode == 0 else None


def copy_from_another_program(text):
    """Another program takes the clipboard and keeps serving it."""
    args = ["wl-copy"] if WAYLAND else ["xclip", "-selection", "clipboard", "-i"]
    subprocess.run(args, input=text.encode(), timeout=10, check=True)
    check(wait_until(lambda: read("text/plain;charset=utf-8") == text.encode(), 10),
          "the other program's copy did not reach the clipboard: %r" % targets())


def check_marked_copy(route, text, engine_targets):
    """The clipboard holds `text` from the page, marked secret, with every target the
    engine offers and each text target reading exactly the text."""
    first_text = "text/plain;charset=utf-8" if WAYLAND else "UTF8_STRING"
    check(wait_until(lambda: read(first_text) == text.encode(), 10),
          "%s: the clipboard holds %r" % (route, read(first_text)))
    check(wait_until(lambda: HINT in targets(), 5), "%s: no %s among %r" % (route, HINT, targets()))
    offered = targets()
    if WAYLAND:
        # The data source's MIME types as the engine offered them before: its
        # targets, with the UTF-8 and plain text types listed once more beside
        # UTF8_STRING and STRING, and no toolkit targets.
        expected = list(engine_targets) + ["text/plain;charset=utf-8", "text/plain"]
    else:
        expected = TOOLKIT_TARGETS + list(engine_targets)
    check(sorted(t for t in offered if t != HINT) == sorted(expected) and offered.count(HINT) == 1,
          "%s: the targets are %r, expected %r and the mark" % (route, offered, expected))
    check(read(HINT) == b"secret", "%s: the mark reads %r" % (route, read(HINT)))
    # On Wayland the toolkit has no compound text: the engine offers it without data.
    for target in (t for t in TEXT_TARGETS if not (WAYLAND and t == "COMPOUND_TEXT")):
        check(read(target) == text.encode(), "%s: %s reads %r" % (route, target, read(target)))
    return offered


# --- X11: a real pointer and keyboard ----------------------------------------------

class Page:
    def __init__(self, window):
        self.window = window

    def at(self, control):
        left, top = vault_site.CONTROLS[control]
        return str(left + 30), str(top + 20)

    def click(self, control, button="1", repeat=1):
        x, y = self.at(control)
        run_tool("xdotool", "mousemove", "--window", self.window, x, y, "click", "--repeat", str(repeat),
                 "--delay", "80", button)

    def keys(self, *keys):
        run_tool("xdotool", "windowfocus", "--sync", self.window)
        for key in keys:  # the X server hands them over in order
            run_tool("xdotool", "key", "--clearmodifiers", key)


def context_menu_copy(page):
    """Selects the note and chooses Copy, the first item of the menu the engine
    shows for a selection."""
    page.click("note", repeat=3)
    before = popup_menus()
    page.click("note", button="3")  # after the selecting clicks, in order
    check(wait_until(lambda: popup_menus() - before, 30), "no context menu was shown")
    run_tool("xdotool", "key", "Down")
    run_tool("xdotool", "key", "Return")


def popup_menus():
    """Ids of the shown windows that say they are popup menus."""
    tree = run_tool("xwininfo", "-root", "-children").stdout
    shown = set()
    for window in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in run_tool("xprop", "-id", window, "_NET_WM_WINDOW_TYPE").stdout \
                and is_mapped(window):
            shown.add(window)
    return shown


def field_copy(page):
    page.click("field")  # the keys come after the click, in order
    page.keys("ctrl+a", "ctrl+c")


PLAIN = TEXT_TARGETS + [CUSTOM]
ROUTES = [
    # (route, how, text, the engine's own targets for it)
    ("navigator.clipboard.writeText", lambda p: p.click("copy"), vault_site.PASSWORD, PLAIN),
    ("navigator.clipboard.write", lambda p: p.click("write"), vault_site.RECOVERY_CODE, PLAIN),
    ("document.execCommand('copy')", lambda p: p.click("copy-code"), vault_site.ONE_TIME_CODE, ["text/html"] + PLAIN),
    ("Ctrl+C in a field", field_copy, vault_site.USERNAME, TEXT_TARGETS),
    ("the context menu's Copy", context_menu_copy, vault_site.NOTE, ["text/html"] + PLAIN),
]


def start(ctx, name):
    ctx.home.write_settings(ctx.site.origin + "/", legal_version())
    app = ctx.add(App(ctx.kelvo, ctx.home, os.path.join(ctx.out, "app-clipboard-%s.log" % name)))
    window = app.window()
    check(window and wait_until(lambda: is_mapped(window), 75), "the window is not shown")
    check(ctx.site.wait_for("loaded", len(ctx.site.reports.get("loaded", [])) + 1, 20), "the vault page did not load")
    return app, Page(window)


def clipboard_empty():
    return targets() == [] and read("text/plain;charset=utf-8") is None


@x11_only("copies with xdotool's pointer and keys and reads the clipboard with xclip")
def test_every_copy_route_is_marked_secret_and_lock_and_quit_clear_it(ctx):
    app, page = start(ctx, "routes")
    for route, how, text, engine_targets in ROUTES:
        copy_from_another_program(OTHER)
        how(page)
        offered = check_marked_copy(route, text, engine_targets)
        print("  %s: %s" % (route, " ".join(offered)), flush=True)

    # Lock clears the vault's copy while the app runs on.
    click_menu("Lock Kelvo")
    check(wait_until(clipboard_empty, 10), "Lock left %r on the clipboard" % targets())
    check(app.alive(), "the app ended")
    # Another program's copy is left alone by Lock and by Quit.
    copy_from_another_program(OTHER)
    click_menu("Lock Kelvo")
    # A bounded look: nothing marks a lock that leaves another program's copy alone.
    time.sleep(1.5)
    check(read("UTF8_STRING") == OTHER.encode(), "Lock took another program's copy: %r" % read("UTF8_STRING"))
    page.click("copy")
    check_marked_copy("a copy after the lock", vault_site.PASSWORD, PLAIN)
    copy_from_another_program(OTHER)
    click_menu("Quit Kelvo")
    check(app.wait_exit(10) == 0, "Quit Kelvo did not end the app with 0")
    check(read("UTF8_STRING") == OTHER.encode(), "Quit took another program's copy: %r" % read("UTF8_STRING"))


@x11_only("copies with xdotool's pointer and reads the clipboard with xclip")
def test_quit_clears_the_vaults_copy_before_the_app_goes(ctx):
    """The app's own clear, not its exit: a clipboard watcher of the test's sees the
    owner set to none while the app still runs."""
    app, page = start(ctx, "quit")
    page.click("copy")
    check_marked_copy("navigator.clipboard.writeText", vault_site.PASSWORD, PLAIN)
    watcher = OwnerWatch()
    try:
        click_menu("Quit Kelvo")
        check(app.wait_exit(10) == 0, "Quit Kelvo did not end the app with 0")
        # The owner's window is gone with the app, so some change has come by now.
        changes = watcher.first_change(timeout=30)
    finally:
        watcher.close()
    check(changes and changes[0] == ("SetSelectionOwner", 0),
          "the clipboard's owner changes on Quit were %r, not a clear by the app" % changes)
    check(clipboard_empty(), "Quit left %r on the clipboard" % targets())


class RemoteDesktop:
    """A remote desktop session on the headless mutter, alive while its process is:
    its virtual keyboard gives the seat the keyboard that Wayland's clipboard needs
    (only the client with the keyboard focus may set or read it)."""

    SCRIPT = r'''
import sys, time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
name, iface = "org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.RemoteDesktop"
path = bus.call_sync(name, "/org/gnome/Mutter/RemoteDesktop", iface, "CreateSession", None,
                     GLib.VariantType("(o)"), 0, 10000, None).unpack()[0]
bus.call_sync(name, path, iface + ".Session", "Start", None, None, 0, 10000, None)
for state in (True, False):  # Shift: the virtual keyboard exists once it is used
    bus.call_sync(name, path, iface + ".Session", "NotifyKeyboardKeysym", GLib.Variant("(ub)", (0xffe1, state)),
                  None, 0, 10000, None)
print("ready", flush=True)
sys.stdin.read()
'''

    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", self.SCRIPT], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        check(self.process.stdout.readline().strip() == "ready", "no remote desktop session on mutter")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)


def test_copies_through_webdriver_are_marked_secret_and_lock_clears_them(ctx):
    """The page's script copies, clicked through WebDriver: on X11 and on Wayland."""
    from webdriver_test import Driver  # it imports e2e
    if WAYLAND:
        ctx.helpers.append(RemoteDesktop())
    ctx.home.write_settings(ctx.site.origin + "/", legal_version())
    app = ctx.add(App(ctx.kelvo, ctx.home, os.path.join(ctx.out, "app-clipboard-webdriver.log"), inspectable=True))
    check(ctx.site.wait_for("loaded", 1, 30), "the vault page did not load")
    driver = Driver(ctx.home.env(), os.path.join(ctx.out, "webdriver-clipboard.log"), target=app.inspector)
    ctx.helpers.append(driver)
    driver.start_session({}, timeout=30)
    for route, control, text, engine_targets in (
            ("navigator.clipboard.writeText", "copy", vault_site.PASSWORD, PLAIN),
            ("navigator.clipboard.write", "write", vault_site.RECOVERY_CODE, PLAIN),
            ("document.execCommand('copy')", "copy-code", vault_site.ONE_TIME_CODE, ["text/html"] + PLAIN)):
        copy_from_another_program(OTHER)
        driver.click("#" + control)
        offered = check_marked_copy(route, text, engine_targets)
        print("  %s: %s" % (route, " ".join(offered)), flush=True)
    click_menu("Lock Kelvo")
    check(wait_until(clipboard_empty, 10), "Lock left %r on the clipboard" % targets())
    copy_from_another_program(OTHER)
    click_menu("Lock Kelvo")
    # A bounded look: nothing marks a lock that leaves another program's copy alone.
    time.sleep(1.5)
    check(read("text/plain;charset=utf-8") == OTHER.encode(), "Lock took another program's copy")
    check(app.alive(), "the app ended")


class OwnerWatch:
    """XFixes selection events for CLIPBOARD, read by a child process: (subtype
    name, new owner)."""

    SCRIPT = r'''
import ctypes, ctypes.util, sys
x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
xfixes.XFixesSelectSelectionInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
class Notify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("subtype", ctypes.c_int),
                ("owner", ctypes.c_ulong), ("selection", ctypes.c_ulong), ("timestamp", ctypes.c_ulong),
                ("selection_timestamp", ctypes.c_ulong)]
class Event(ctypes.Union):
    _fields_ = [("notify", Notify), ("pad", ctypes.c_long * 24)]
display = x11.XOpenDisplay(None)
base, error = ctypes.c_int(), ctypes.c_int()
xfixes.XFixesQueryExtension(display, ctypes.byref(base), ctypes.byref(error))
xfixes.XFixesSelectSelectionInput(display, x11.XDefaultRootWindow(display), x11.XInternAtom(display, b"CLIPBOARD", 0), 7)
x11.XFlush(display)
print("ready", flush=True)
names = ["SetSelectionOwner", "SelectionWindowDestroy", "SelectionClientClose"]
event = Event()
while True:
    x11.XNextEvent(display, ctypes.byref(event))
    if event.notify.type == base.value:
        print(names[event.notify.subtype], event.notify.owner, flush=True)
'''

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, "-c", self.SCRIPT], stdout=subprocess.PIPE, text=True)
        check(self.process.stdout.readline().strip() == "ready", "the clipboard watcher did not start")

    def first_change(self, timeout):
        """The first owner change seen, as [(subtype name, new owner)], or [] if none
        came within `timeout`."""
        ready, _, _ = select.select([self.process.stdout], [], [], timeout * SLOWER)
        line = self.process.stdout.readline().split() if ready else []
        return [(line[0], int(line[1]))] if len(line) == 2 else []

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)


TESTS = {name[len("test_"):]: fn for name, fn in sorted(globals().items()) if name.startswith("test_")}


class Context(vault_test.Context):
    """The vault tests' context, with helper processes of the tests' own."""

    def __init__(self, kelvo, out, scratch):
        super().__init__(kelvo, out, scratch)
        self.helpers = []

    def close(self):
        super().close()
        for helper in self.helpers:
            helper.close()


def main():
    return scenario_main(__file__, TESTS, lambda kelvo, out, scratch, name: Context(kelvo, out, scratch),
                         ("xdotool", "xwininfo", "xclip", "gdbus", "wl-paste", "wl-copy"), TEST_SECONDS,
                         "kelvo-clipboard-")


if __name__ == "__main__":
    sys.exit(main())
