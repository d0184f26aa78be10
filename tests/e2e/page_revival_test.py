#!/usr/bin/env python3
"""End-to-end tests of a page whose web process is killed from outside (as the
out-of-memory killer would): the real kelvo window loads the page again at once,
and its bridge and page events reach the new page; a second kill within 30 s gets
the packaged failure page of its own kind, and "Try again" brings the vault back.

    page_revival_test.py --kelvo build/kelvo --out DIR [--only NAME] [--wayland]

The failure page and the wizard are read through a WebDriver session attached to
the running app. Without a display of its own the script restarts itself inside
`dbus-run-session -- xvfb-run` (or a headless mutter with --wayland). Every wait
is bounded; every app is stopped."""

import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import (SLOWER, WIZARD_TITLE, WIZARD_URL, Context, check, page_events,  # noqa: E402
                 run_desktop_action, scenario_main, start_on_server, wait_until, web_processes)
from webdriver_test import DRIVER, Driver, WebDriverError  # noqa: E402

TEST_SECONDS = 150  # per test, everything included
FAILURE_URL = "app://localhost/failure.html"
HEADLINE = "Kelvo's page stopped unexpectedly"
VAULT_TITLE = "Stand-in vault"

READ_PAGE = """
const shown = (e) => e && !e.closest("[hidden]");
const text = (id) => { const e = document.getElementById(id); return shown(e) ? e.innerText : null; };
return {
  url: location.href, title: document.title, headline: text("headline"), summary: text("summary"),
  address: text("address"), detail: text("detail"), again: text("again"),
  buttons: [...document.querySelectorAll("button")].filter(shown).map((b) => b.innerText),
};
"""


def kill_page_process(app):
    """SIGKILLs the app's web processes, as the out-of-memory killer would; gives
    their pids and the moment of the kill."""
    pids = wait_until(lambda: web_processes(app.process.pid), 10)
    check(pids, "no web process under the app")
    killed_at = time.monotonic()
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return pids, killed_at


def reports(ctx, name):
    with ctx.server.lock:
        return list(ctx.server.reports.get(name, []))


def wait_for_reports(ctx, name, count, timeout):
    """Waits for the `count`th report of `name`; gives when it came, or None."""
    with ctx.server.lock:
        if ctx.server.changed.wait_for(lambda: len(ctx.server.reports.get(name, [])) >= count, timeout * SLOWER):
            return time.monotonic()
    return None


def attach(ctx, app, name):
    driver = Driver(ctx.home.env(), os.path.join(ctx.out, "webdriver-revival-%s.log" % name), target=app.inspector)
    ctx.drivers.append(driver)
    driver.start_session({}, timeout=30)
    return driver


def title(driver):
    try:
        return driver.command("GET", "/title")
    except (WebDriverError, OSError):
        return None


def check_bridge_answers(result, which):
    check(result["open_in_browser"] == {"ok": True, "value": None} and
          result["listen"] == {"ok": True, "value": "function"} and
          result["listen_quick_search"] == {"ok": True, "value": "function"} and
          result["get_setup"]["ok"] is False,
          "%s page's bridge answered %r" % (which, result))


def test_the_vault_comes_back_and_lock_and_quick_search_reach_the_new_page(ctx):
    app, _ = start_on_server(ctx, "revive-vault", args=())
    first = reports(ctx, "loaded")[0]
    old, killed_at = kill_page_process(app)
    loaded_at = wait_for_reports(ctx, "loaded", 2, 20)
    check(loaded_at, "the page did not load again after its process was killed; reports: %r" % ctx.server.reports)
    print("killed to loaded again: %.2f s" % (loaded_at - killed_at))
    again = reports(ctx, "loaded")[1]
    check(again["href"] == ctx.server.origin + "/" and again["bridge"] == "object" and
          again["loadId"] != first["loadId"], "the page came back as %r" % again)
    check(not set(web_processes(app.process.pid)) & set(old), "the killed process is still there")
    # The new page's bridge calls are answered as the first page's were.
    check(wait_for_reports(ctx, "results", 2, 20), "the new page's bridge calls went unanswered")
    check_bridge_answers(reports(ctx, "results")[1], "the new")
    check(wait_for_reports(ctx, "still-here", 2, 20), "the new page did not settle")

    # The desktop entry's Lock action, over D-Bus, reaches the new page.
    check(page_events(ctx, "kelvo://lock") == [], "a lock event before any Lock")
    run_desktop_action(ctx, "lock")
    check(wait_until(lambda: page_events(ctx, "kelvo://lock"), 10), "the new page got no lock event")
    # And so does a quick search asked for by a later launch.
    check(ctx.launch("revive-quick-search", ["--quick-search"]).wait_exit(75) == 0,
          "kelvo --quick-search did not hand over and exit 0")
    check(wait_until(lambda: page_events(ctx, "kelvo://quick-search"), 10), "the new page got no quick-search event")
    # A bounded look for a second event of either.
    time.sleep(1)
    check(len(page_events(ctx, "kelvo://lock")) == 1 and len(page_events(ctx, "kelvo://quick-search")) == 1,
          "events: %r" % reports(ctx, "event"))
    check(len(ctx.server.page_loads()) == 2, "the page was loaded %d times" % len(ctx.server.page_loads()))
    check(app.alive(), "the app ended")


def test_killed_twice_within_30_s_shows_the_failure_page_and_try_again_brings_the_vault_back(ctx):
    app, _ = start_on_server(ctx, "revive-twice", args=(), inspectable=True)
    _, first_kill = kill_page_process(app)
    check(wait_for_reports(ctx, "loaded", 2, 20), "the page did not load again after the first kill")
    check(wait_for_reports(ctx, "still-here", 2, 20), "the new page did not settle")
    _, second_kill = kill_page_process(app)
    check(second_kill - first_kill < 30, "the kills were %.1f s apart" % (second_kill - first_kill))

    driver = attach(ctx, app, "twice")
    check(wait_until(lambda: title(driver) == HEADLINE, 20, 0.25), "the window shows %r" % title(driver))
    seen = driver.command("POST", "/execute/sync", {"script": READ_PAGE, "args": []})
    expected = {"url": FAILURE_URL, "title": HEADLINE, "headline": HEADLINE,
                "summary": "Kelvo's page for 127.0.0.1 stopped twice in a short time, so Kelvo did not load it "
                           "again by itself.",
                "address": ctx.server.origin + "/", "detail": "Details: The page's process ended unexpectedly",
                "again": None, "buttons": ["Change server…", "Try again"]}
    for key, value in expected.items():
        check(seen[key] == value, "%s is %r, not %r" % (key, seen[key], value))
    # No loop: nothing loads the vault again by itself (a bounded look).
    time.sleep(2)
    check(len(ctx.server.page_loads()) == 2 and title(driver) == HEADLINE,
          "after the failure page: %d loads, the window shows %r" % (len(ctx.server.page_loads()), title(driver)))

    driver.click("#retry")
    check(wait_for_reports(ctx, "loaded", 3, 20), "Try again did not load the vault")
    check(wait_until(lambda: title(driver) == VAULT_TITLE, 10, 0.25), "the window shows %r" % title(driver))
    check(wait_for_reports(ctx, "results", 3, 20), "the vault's bridge calls went unanswered after Try again")
    check_bridge_answers(reports(ctx, "results")[2], "the retried")
    check(app.alive(), "the app ended")


def test_the_wizard_comes_back_after_its_process_is_killed(ctx):
    app = ctx.launch("revive-wizard", inspectable=True)
    driver = attach(ctx, app, "wizard")
    check(wait_until(lambda: title(driver) == WIZARD_TITLE, 20, 0.25), "the wizard did not open: %r" % title(driver))
    # Page state that only this process holds.
    driver.command("POST", "/execute/sync", {"script": "window.kelvoBeforeKill = true", "args": []})
    kill_page_process(app)
    # The session's page died with its process: read the window through a new one.
    driver.close()
    driver = attach(ctx, app, "wizard-after")

    def wizard_again():
        try:
            return driver.command("POST", "/execute/sync", {
                "script": "return [location.href, document.title, window.kelvoBeforeKill === undefined, "
                          "document.querySelector('[data-step=\"0\"] h1').textContent]", "args": []})
        except (WebDriverError, OSError) as error:
            print("reading the wizard: %s" % error)
            return None

    seen = wait_until(lambda: (lambda s: s if s and s[2] else None)(wizard_again()), 20, 0.25)
    check(seen and seen[:3] == [WIZARD_URL, WIZARD_TITLE, True] and seen[3].startswith("Your passwords"),
          "the window shows %r after the kill" % (seen or wizard_again(),))
    check(ctx.server.all_requests() == [], "the stand-in server was contacted")
    check(app.alive(), "the app ended")


class RevivalContext(Context):
    def __init__(self, kelvo, out, scratch):
        super().__init__(kelvo, out, scratch)
        self.drivers = []

    def close(self):
        for driver in self.drivers:
            driver.close()
        super().close()


TESTS = {name[len("test_"):]: body for name, body in globals().items() if name.startswith("test_")}


def main():
    return scenario_main(__file__, TESTS, lambda kelvo, out, scratch, name: RevivalContext(kelvo, out, scratch),
                         ("gdbus", DRIVER), TEST_SECONDS, "kelvo-revival-")


if __name__ == "__main__":
    sys.exit(main())
