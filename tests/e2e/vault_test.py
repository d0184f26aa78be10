#!/usr/bin/env python3
"""The real kelvo window on a vault-like site: downloads through the save dialog,
uploads through the open dialog, copying, refused permission requests, zoom, and a
sign-in cookie kept across a restart. Controls are clicked with a real pointer
(xdotool) and the native dialogs answered by typing a path and pressing Enter.

    vault_test.py --kelvo build/kelvo --out DIR [--only NAME]

Without a display of its own the script restarts itself inside
`dbus-run-session -- xvfb-run`. Every wait is bounded; every app is stopped."""

import json
import os
import signal
import sqlite3
import stat
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import (WAYLAND, App, Home, check, click_menu, is_mapped, legal_version, run_tool, scenario_main,  # noqa: E402
                 wait_until, x11_only)
import vault_site  # noqa: E402
from vault_site import VaultSite  # noqa: E402

TEST_SECONDS = 90
APP_ID = "app.kelvo.desktop"
WIDTH = 1280


class Session:
    """One app on the vault site, with a pointer and a keyboard."""

    def __init__(self, kelvo, home, site, out, name):
        self.site = site
        self.home = home
        self.log_path = os.path.join(out, "app-%s.log" % name)
        self.app = App(kelvo, home, self.log_path)
        self.window = self.app.window()
        check(self.window and wait_until(lambda: is_mapped(self.window), 75), "the window is not shown")
        self.zoom = 1.0

    def click(self, control):
        left, top = vault_site.CONTROLS[control]
        x, y = (left + 30) * self.zoom, (top + 20) * self.zoom
        run_tool("xdotool", "mousemove", "--window", self.window, str(int(x)), str(int(y)), "click", "1")

    def keys(self, *keys):
        run_tool("xdotool", "windowfocus", "--sync", self.window)
        for key in keys:  # the X server hands them over in order
            run_tool("xdotool", "key", "--clearmodifiers", key)

    def status(self):
        """What the page shows now; fails when the page is gone or was reloaded."""
        count = len(self.site.wait_for("status", 1000, timeout=0)) + 1
        self.click("status")
        reports = self.site.wait_for("status", count, timeout=10)
        check(len(reports) == count, "the page did not answer: it is no longer shown")
        return reports[-1]

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        self.app.stop()


def dialog(title, timeout=10):
    def find():
        for window in run_tool("xdotool", "search", "--name", "^%s$" % title).stdout.split():
            if is_mapped(window):
                return window
        return None
    found = wait_until(find, timeout)
    check(found, "no %r dialog" % title)
    return found


def no_dialog(title):
    return not any(is_mapped(w) for w in run_tool("xdotool", "search", "--name", "^%s$" % title).stdout.split())


def answer(window, *keys, path=None):
    """Types into the dialog: the path (replacing the proposed name, or into the open
    dialog's location entry), then the keys."""
    run_tool("xdotool", "windowfocus", "--sync", window)
    time.sleep(0.5)
    if path is not None:
        if run_tool("xdotool", "getwindowname", window).stdout.startswith("Open"):
            run_tool("xdotool", "key", "ctrl+l")
            time.sleep(0.5)
        run_tool("xdotool", "key", "ctrl+a")
        run_tool("xdotool", "type", "--delay", "15", path)
        time.sleep(1)  # the location entry completes as it is typed
    for key in keys:
        run_tool("xdotool", "key", key)
        time.sleep(0.3)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def leftovers(*folders):
    return [name for folder in folders for name in os.listdir(folder) if name.startswith(".kelvo-download")]


def start_on_vault(ctx, name):
    ctx.home.write_settings(ctx.site.origin + "/", legal_version())
    session = ctx.add(Session(ctx.kelvo, ctx.home, ctx.site, ctx.out, name))
    check(ctx.site.wait_for("loaded", 1, 20), "the vault page did not load")
    return session


@x11_only("clicks the page and answers the save dialog with xdotool")
def test_downloads_go_through_the_save_dialog(ctx):
    s = start_on_vault(ctx, "downloads")
    shown = s.status()
    saved = os.path.join(ctx.scratch, "saved")
    os.makedirs(saved)

    def still_on_the_vault(after):
        now = s.status()
        check((now["href"], now["loadId"]) == (shown["href"], shown["loadId"]),
              "after %s the window left the vault page: %r" % (after, now))

    # The export, saved under a name typed into the dialog.
    s.click("export")
    save = dialog("Save File")
    check(os.listdir(saved) == [], "something was written before the dialog was answered")
    target = os.path.join(saved, "export.json")
    answer(save, "Return", path=target)
    check(wait_until(lambda: os.path.exists(target), 10), "the export was not saved")
    check(read_bytes(target) == vault_site.EXPORT.encode(), "the export holds %r" % read_bytes(target))
    check(os.listdir(saved) == ["export.json"], "the folder holds %r" % os.listdir(saved))
    still_on_the_vault("the export")

    # The same export cancelled: nothing is written.
    check(wait_until(lambda: no_dialog("Save File"), 5), "the first dialog stayed")
    s.click("export")
    answer(dialog("Save File"), "Escape")
    # Cancelled once the dialog is gone; the page's answer to a later click follows.
    check(wait_until(lambda: no_dialog("Save File"), 75), "Escape did not close the dialog")
    still_on_the_vault("a cancelled export")
    check(os.listdir(saved) == ["export.json"], "a cancelled export wrote %r" % os.listdir(saved))

    # A data: export and a server attachment, each saved under the proposed name (in
    # the home folder, the dialog's folder without a Downloads folder). The
    # attachment's name came with a folder part.
    for control, name, content in (("data-export", "codes.txt", vault_site.DATA_EXPORT.encode()),
                                   ("attachment", "secret.txt", vault_site.ATTACHMENT)):
        target = os.path.join(ctx.home.root, name)
        check(wait_until(lambda: no_dialog("Save File"), 5), "a dialog stayed open")
        s.click(control)
        save = dialog("Save File")
        # A bounded look for a file written while the dialog asks.
        time.sleep(1)
        check(not os.path.exists(target), "%s was written without asking" % name)
        answer(save, "Return")
        check(wait_until(lambda: os.path.exists(target), 10), "%s was not saved under its proposed name: %r" %
              (name, os.listdir(ctx.home.root)))
        check(read_bytes(target) == content, "%s holds %r" % (name, read_bytes(target)))
        check(stat.S_IMODE(os.stat(target).st_mode) == 0o600, "%s is readable by others" % name)
        still_on_the_vault(control)

    # A blob: shown as a page is no download: refused, no dialog, nothing written.
    s.click("blob-view")
    # The page answers a later click once the navigation was refused; then a bounded
    # look for a dialog that must not come.
    still_on_the_vault("a blob: navigation")
    time.sleep(1)
    check(no_dialog("Save File"), "showing a blob: asked where to save it")
    check(leftovers(saved, ctx.home.root) == [], "partial files were left: %r" % leftovers(saved, ctx.home.root))
    check(s.app.alive(), "the app ended")


@x11_only("clicks and types with xdotool and reads the clipboard with xclip")
def test_uploads_copy_permissions_and_zoom(ctx):
    s = start_on_vault(ctx, "page-features")
    loaded = ctx.site.wait_for("loaded", 1)[0]
    check(loaded["read"]["ok"] is False, "the page read the clipboard without a gesture: %r" % loaded["read"])
    files = os.path.join(ctx.scratch, "files")
    os.makedirs(files)
    for name, text in (("alpha.txt", "first file"), ("bravo.txt", "second file")):
        with open(os.path.join(files, name), "w") as f:
            f.write(text)

    # One file, picked by typing its path.
    s.click("single")
    answer(dialog("Open File"), "Return", path=os.path.join(files, "alpha.txt"))
    picked = ctx.site.wait_for("single", 1)
    check(picked == [[{"name": "alpha.txt", "text": "first file"}]], "one file: the page got %r" % picked)
    # Cancelled: the page gets nothing.
    check(wait_until(lambda: no_dialog("Open File"), 5), "the open dialog stayed")
    s.click("single")
    answer(dialog("Open File"), "Escape")
    # Cancelled once the dialog is gone; a file it gave would reach the page before
    # the page's answer to a later click.
    check(wait_until(lambda: no_dialog("Open File"), 75), "Escape did not close the dialog")
    s.status()
    check(len(ctx.site.wait_for("single", 2, timeout=0)) == 1, "a cancelled dialog gave the page a file")

    # Several files: into the folder, then select all.
    s.click("multiple")
    chooser = dialog("Open Files")
    answer(chooser, "Return", path=files + "/")
    time.sleep(1)
    answer(chooser, "ctrl+a", "Return")
    picked = ctx.site.wait_for("multiple", 1)
    names = sorted(f["name"] for f in picked[0]) if picked else []
    check(names == ["alpha.txt", "bravo.txt"], "several files: the page got %r" % picked)

    # Copying a password and a one-time code from a click.
    s.click("copy")
    check(ctx.site.wait_for("copy", 1) == [{"ok": True, "value": "undefined"}], "writeText: %r" % ctx.site.reports.get("copy"))
    clipboard = lambda: run_tool("xclip", "-o", "-selection", "clipboard").stdout  # noqa: E731
    check(wait_until(lambda: clipboard() == vault_site.PASSWORD, 5), "the clipboard holds %r" % clipboard())
    s.click("copy-code")
    check(ctx.site.wait_for("copy-code", 1) == [True], "execCommand copy: %r" % ctx.site.reports.get("copy-code"))
    check(wait_until(lambda: clipboard() == vault_site.ONE_TIME_CODE, 5), "the clipboard holds %r" % clipboard())

    # Permission requests: refused, each with a line naming its kind.
    s.click("ask")
    asked = ctx.site.wait_for("permissions", 1, timeout=15)
    check(asked == [{"notification": {"ok": True, "value": "denied"}, "position": "refused 1"}],
          "the page was answered %r" % asked)
    for kind in ("notifications", "geolocation"):
        line = "Kelvo: refused the page's request for %s" % kind
        check(wait_until(lambda: line in s.log(), 5), "no refusal line for %s in %r" % (kind, s.log()[-600:]))

    # Zoom: in, kept across a navigation, and back.
    check(s.status()["innerWidth"] == WIDTH, "the page does not start at 100%")
    s.keys("ctrl+plus")
    width = s.status()["innerWidth"]
    s.zoom = WIDTH / width
    check(abs(s.zoom - 1.1) < 0.02, "Ctrl+plus gave a width of %r" % width)
    s.click("reload")
    check(len(ctx.site.wait_for("loaded", 2)) == 2, "the page did not load again")
    check(s.status()["innerWidth"] == width, "the zoom was not kept across a navigation")
    s.keys("ctrl+minus", "ctrl+minus")
    smaller = s.status()["innerWidth"]
    s.zoom = WIDTH / smaller
    check(abs(s.zoom - 0.9) < 0.02, "Ctrl+minus twice gave a width of %r" % smaller)
    s.keys("ctrl+0")
    s.zoom = 1.0
    check(s.status()["innerWidth"] == WIDTH, "Ctrl+0 did not reset the zoom")
    check(s.app.alive(), "the app ended")


@x11_only("asks for the page's status by clicking it and quits with Ctrl+Q, both with xdotool")
def test_sign_in_cookie_is_kept_across_restarts(ctx):
    s = start_on_vault(ctx, "cookies-first")
    check(ctx.site.page_cookies() == [""], "the first start sent cookies: %r" % ctx.site.page_cookies())
    data = os.path.join(ctx.home.data, APP_ID)
    cookie_file = os.path.join(data, "cookies.sqlite")

    def stored_cookies():
        try:
            with sqlite3.connect("file:%s?mode=ro" % cookie_file, uri=True) as db:
                return sorted(row[0] for row in db.execute("SELECT name FROM moz_cookies"))
        except sqlite3.Error:
            return []

    check(wait_until(lambda: stored_cookies() == ["session", "theme"], 10), "stored: %r" % stored_cookies())
    check(stat.S_IMODE(os.stat(cookie_file).st_mode) == 0o600, "the cookie file is readable by others")
    # "Run setup again…" keeps them: the same server may be chosen again.
    click_menu("Run setup again\u2026")
    # Done once the acceptance is dropped from the settings and the wizard is shown.
    def setup_again():
        with open(ctx.home.settings_file, encoding="utf-8") as f:
            return json.load(f)["acceptedVersion"] is None
    check(wait_until(setup_again, 75), "Run setup again did not drop the acceptance")
    time.sleep(0.5)  # and a bounded look past it for cookies going
    check(stored_cookies() == ["session", "theme"], "running setup again removed cookies: %r" % stored_cookies())
    s.keys("ctrl+q")
    check(s.app.wait_exit(10) == 0, "Ctrl+Q did not end the app")

    ctx.home.write_settings(ctx.site.origin + "/", legal_version())
    ctx.add(Session(ctx.kelvo, ctx.home, ctx.site, ctx.out, "cookies-second"))
    check(wait_until(lambda: len(ctx.site.page_cookies()) >= 2, 20), "the vault did not load again")
    # The site sets "session" only when none comes: one that comes is the first start's.
    sent = dict(part.strip().split("=", 1) for part in ctx.site.page_cookies()[1].split(";") if "=" in part)
    check(set(sent) == {"session", "theme"}, "after the restart the page load sent %r" % ctx.site.page_cookies()[1])

    # Two starts, one tray icon, in the cache folder; no temporary folders.
    cache = os.path.join(ctx.home.root, ".cache")
    check(os.listdir(os.path.join(cache, APP_ID, "tray")) == ["kelvo-tray.png"], "the tray folder holds %r" %
          os.listdir(os.path.join(cache, APP_ID, "tray")))
    stray = [n for n in os.listdir(cache) if n.startswith("kelvo-tray-")]
    check(stray == [], "temporary tray folders were left: %r" % stray)


@x11_only("finds the window and asks for the page's status by clicking it, both with xdotool")
def test_termination_signals_quit_like_the_menu_and_keep_the_sign_in(ctx):
    """SIGTERM (a session's logout), SIGINT (Ctrl+C in a terminal) and SIGHUP (the
    terminal closed) each end the app through its quit path with status 0, and the
    next start still sends the sign-in the first one received."""
    ctx.home.write_settings(ctx.site.origin + "/", legal_version())
    signals = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
    for round_, signum in enumerate(signals + (None,)):
        s = ctx.add(Session(ctx.kelvo, ctx.home, ctx.site, ctx.out, "signal-%d" % round_))
        check(len(ctx.site.wait_for("loaded", round_ + 1, 20)) == round_ + 1, "start %d: no page load" % round_)
        sent = ctx.site.page_cookies()[round_]
        if round_ == 0:
            check(sent == "", "the first start sent cookies: %r" % sent)
            s.status()  # the page has its cookies once it answers
            first = None
        else:
            cookies = dict(part.strip().split("=", 1) for part in sent.split(";") if "=" in part)
            first = first or cookies.get("session")
            check(set(cookies) == {"session", "theme"} and cookies["session"] == first,
                  "after %s the page load sent %r" % (signals[round_ - 1].name, sent))
        if signum is None:
            break
        os.kill(s.app.process.pid, signum)
        code = s.app.wait_exit(30)
        check(code == 0, "%s ended the app with %r, expected 0" % (signum.name, code))


TESTS = {name[len("test_"):]: fn for name, fn in sorted(globals().items()) if name.startswith("test_")}


class Context:
    def __init__(self, kelvo, out, scratch):
        self.kelvo = kelvo
        self.out = out
        self.scratch = scratch
        self.home = Home(os.path.join(scratch, "home"))
        self.site = VaultSite()
        self.sessions = []

    def add(self, session):
        self.sessions.append(session)
        return session

    def close(self):
        for session in self.sessions:
            session.stop()
        self.site.stop()


def screenshot_on_failure(out, name):
    if WAYLAND:
        return
    subprocess.run(["import", "-window", "root", os.path.join(out, "vault-%s-failed.png" % name)],
                   timeout=20, capture_output=True)


def main():
    return scenario_main(__file__, TESTS, lambda kelvo, out, scratch, name: Context(kelvo, out, scratch),
                         ("xdotool", "xwininfo", "xclip", "gdbus"), TEST_SECONDS, "kelvo-vault-",
                         screenshot_on_failure)


if __name__ == "__main__":
    sys.exit(main())
