#!/usr/bin/env python3
"""Drives the real kelvo web view through WebKitWebDriver: the wizard is completed with
element clicks and typing, against the stand-in Kelvo server. A kelvo started without
"--automation" refuses to be driven.

    webdriver_test.py --kelvo build/kelvo --out DIR [--wayland]

Without a display of its own the script restarts itself inside
`dbus-run-session -- xvfb-run`, or with --wayland inside `dbus-run-session` with a
headless mutter. A GLib CRITICAL or WARNING in a log fails the test. Every wait is
bounded; every process is stopped."""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import (INSIDE, SLOWER, WATCHED, WAYLAND, Failure, HeadlessMutter, Home, check, glib_problems,  # noqa: E402
                 inside_a_display, kelvo_windows, legal_version, screenshot, wait_until, watch_log)
from standin_server import StandInServer  # noqa: E402

DRIVER = "WebKitWebDriver"
TEST_SECONDS = 100
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # the W3C key of an element reference


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(address):
    host, port = address.split(":")
    try:
        with socket.create_connection((host, int(port)), timeout=2):
            return True
    except OSError:
        return False


class WebDriverError(Exception):
    def __init__(self, status, value):
        super().__init__("HTTP %d: %s" % (status, value))
        self.value = value


class Driver:
    """One WebKitWebDriver process and the plain-HTTP JSON protocol it speaks."""

    def __init__(self, env, log_path, target=None):
        self.port = free_port()
        watch_log(log_path)  # it holds the output of the kelvo it starts
        self.log = open(log_path, "ab")
        args = [DRIVER, "--port=%d" % self.port]
        if target:
            args.append("--target=%s" % target)
        self.process = subprocess.Popen(args, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.session = None
        check(wait_until(self.ready, 15), "the WebDriver service did not start")

    def ready(self):
        try:
            return self.request("GET", "/status", timeout=2).get("ready") is not None
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=30):
        # Each bound is for the app's answer: a sanitized app answers that much slower.
        timeout *= SLOWER
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            try:
                value = json.loads(error.read() or b"{}").get("value")
            except ValueError:
                value = None
            raise WebDriverError(error.code, value) from None

    def start_session(self, browser_options, timeout=40):
        value = self.request("POST", "/session",
                             {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": browser_options}}},
                             timeout=timeout)
        self.session = value["sessionId"]
        return value

    def command(self, method, path, body=None):
        return self.request(method, "/session/%s%s" % (self.session, path), body)

    def find(self, css):
        found = self.command("POST", "/element", {"using": "css selector", "value": css})
        check(isinstance(found, dict) and ELEMENT in found, "finding %s gave %r" % (css, found))
        return found[ELEMENT]

    def when(self, action, what, timeout=10):
        """Retries `action` while the page is still getting there (the step not yet
        shown, the button not yet enabled); fails with the last error."""
        end = time.monotonic() + timeout * SLOWER
        while True:
            try:
                return action()
            except WebDriverError as error:
                if time.monotonic() >= end:
                    raise Failure("%s: %s" % (what, error.value)) from None
                time.sleep(0.25)

    def click(self, css):
        self.when(lambda: self.command("POST", "/element/%s/click" % self.find(css), {}), "clicking " + css)

    def type_into(self, css, text):
        def act():
            element = self.find(css)
            self.command("POST", "/element/%s/clear" % element, {})
            self.command("POST", "/element/%s/value" % element, {"text": text})
        self.when(act, "typing into " + css)

    def text(self, css):
        return self.command("GET", "/element/%s/text" % self.find(css))

    def close(self):
        if self.session is not None and self.process.poll() is None:
            try:
                self.request("DELETE", "/session/%s" % self.session, timeout=15)
            except (OSError, WebDriverError):
                pass
            self.session = None
        if self.process.poll() is None:
            # The group holds the driver and the kelvo it launched.
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(5)
        self.log.close()


def completes_the_wizard(kelvo, out, home, server):
    driver = Driver(home.env(), os.path.join(out, "webdriver.log"))
    try:
        driver.start_session({"binary": kelvo, "args": ["--automation"]})
        check(driver.when(lambda: driver.command("GET", "/title") == "Set up Kelvo", "reading the title"),
              "the window's title is %r" % driver.command("GET", "/title"))
        check(driver.command("GET", "/url").startswith("app://localhost/"),
              "not the wizard: %r" % driver.command("GET", "/url"))
        check(driver.when(lambda: driver.text('[data-step="0"] h1'), "reading the first step") ==
              "Your passwords,\nonly yours.", "the first step shows %r" % driver.text('[data-step="0"] h1'))
        check(driver.text('[data-step="1"] h1') == "", "a later step is shown at the start")
        if not WAYLAND:
            screenshot(os.path.join(out, "webdriver-wizard.png"))

        driver.click('[data-step="0"] [data-next]')
        driver.click("#accept")
        driver.click("#accept-next")
        driver.type_into("#server", server.origin)
        driver.click("#server-next")
        driver.click('[data-step="3"] [data-next]')
        driver.click("#finish")

        loaded = server.wait_for_report("loaded", 20)
        check(loaded and loaded[0]["href"] == server.origin + "/", "the server did not open: %r" % loaded)
        check(driver.command("GET", "/url") == server.origin + "/", "the view is at %r" % driver.command("GET", "/url"))
        with open(home.settings_file, encoding="utf-8") as f:
            saved = json.load(f)
        check(saved == {"serverUrl": server.origin + "/", "acceptedVersion": legal_version()},
              "settings.json holds %r" % saved)
        if not WAYLAND:  # windows and pixels of the X server
            check(len(kelvo_windows()) == 1, "the session made a window of its own")
            screenshot(os.path.join(out, "webdriver-server.png"))

        # Deleting the session asks the view to close, which the app does not let
        # automation do (its one window only hides): the driver then says "no such
        # window", but the session is gone all the same.
        session = driver.session
        try:
            driver.request("DELETE", "/session/%s" % session, timeout=15)
        except WebDriverError as error:
            check((error.value or {}).get("error") == "no such window", "deleting the session: %s" % error)
        driver.session = None
        try:
            driver.request("GET", "/session/%s/url" % session, timeout=10)
            raise Failure("the session is still there after its deletion")
        except WebDriverError as error:
            check((error.value or {}).get("error") == "invalid session id", "after deletion: %s" % error)
    finally:
        driver.close()


def refuses_without_the_switch(kelvo, out, home):
    """A normal start with a remote-inspector address still cannot be driven."""
    inspector = "127.0.0.1:%d" % free_port()
    log_path = os.path.join(out, "app-no-automation.log")
    watch_log(log_path)
    log = open(log_path, "ab")
    app = subprocess.Popen([kelvo], env=home.env({"WEBKIT_INSPECTOR_SERVER": inspector}), stdout=log,
                           stderr=subprocess.STDOUT, start_new_session=True)
    driver = None
    try:
        # As every start's window, within ten times the slowest start seen under load.
        check(WAYLAND or wait_until(lambda: kelvo_windows(), 75), "no window titled Kelvo")
        # The engine's remote end is there; only automation is not allowed.
        check(wait_until(lambda: listening(inspector), 75), "nothing listens on %s" % inspector)
        driver = Driver(home.env(), os.path.join(out, "webdriver-refused.log"), target=inspector)
        try:
            driver.start_session({}, timeout=15)
        except (WebDriverError, OSError):
            pass
        check(driver.session is None, "a WebDriver session drove a kelvo started without --automation")
        check(app.poll() is None, "the app ended")
    finally:
        if driver is not None:
            driver.close()
        if app.poll() is None:
            os.killpg(app.pid, signal.SIGTERM)
            try:
                app.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(app.pid, signal.SIGKILL)
                app.wait(5)
        log.close()


def run(kelvo, out):
    os.makedirs(out, exist_ok=True)
    failures = 0
    for name, body in (("webdriver_refused_without_the_switch", refuses_without_the_switch),
                       ("webdriver_completes_the_wizard", completes_the_wizard)):
        scratch = tempfile.mkdtemp(prefix="kelvo-webdriver-")
        WATCHED.clear()
        home = Home(os.path.join(scratch, "home"))
        server = StandInServer()
        started = time.monotonic()
        signal.alarm(TEST_SECONDS)
        failed = False
        try:
            if body is completes_the_wizard:
                body(kelvo, out, home, server)
            else:
                body(kelvo, out, home)
        except Exception as error:  # noqa: BLE001 - every failure is reported the same way
            failed = True
            print("FAIL %s: %s" % (name, error), flush=True)
            if not isinstance(error, Failure):
                traceback.print_exc()
        finally:
            signal.alarm(0)
            server.stop()
            shutil.rmtree(scratch, ignore_errors=True)
        problems = glib_problems()
        if problems:
            print(("FAIL %s: GLib complained in the log:" if not failed else "  and GLib complained in the log:") % name,
                  flush=True)
            failed = True
        for line in problems:
            print("  " + line, flush=True)
        if failed:
            failures += 1
        else:
            print("PASS %s (%.1fs)" % (name, time.monotonic() - started), flush=True)
    return 1 if failures else 0


def on_alarm(signum, frame):
    raise Failure("timed out after %d s" % TEST_SECONDS)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvo", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--wayland", action="store_true")
    args = parser.parse_args()
    kelvo, out = os.path.abspath(args.kelvo), os.path.abspath(args.out)

    if os.environ.get(INSIDE) != "1":
        return inside_a_display(__file__, ["--kelvo", kelvo, "--out", out] + (["--wayland"] if args.wayland else []),
                                ("xdotool", "xprop", "import", DRIVER), 2 * TEST_SECONDS + 60, args.wayland)

    signal.signal(signal.SIGALRM, on_alarm)
    if not WAYLAND:
        return run(kelvo, out)
    os.makedirs(out, exist_ok=True)
    compositor = HeadlessMutter(out, "webdriver")
    try:
        return run(kelvo, out)
    finally:
        compositor.close()


if __name__ == "__main__":
    sys.exit(main())
