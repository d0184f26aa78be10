#!/usr/bin/env python3
"""The real kelvo window read as a screen reader reads it: through AT-SPI, with the
accessibility bus started in the test's own D-Bus session and the web process in
its sandbox. A separate listener process (atspi_listener.py) records the events a
screen reader would speak; the tree is read with the Atspi bindings.

    a11y_test.py --kelvo build/kelvo --out DIR [--only NAME]

Without a display of its own the script restarts itself inside
`dbus-run-session -- xvfb-run`. Every wait is bounded; every process is stopped."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import (INSIDE, Context, check, is_mapped, keys, scenario_main,  # noqa: E402
                 wait_for_paint, wait_until, web_processes)

TEST_SECONDS = 150

SERVER_ERROR = "The address must start with https://"
LOGIN_BOX = "Open Kelvo when I log in Starts quietly in the background, ready when you need it."
# What takes focus when each step shows, its first input or primary button, as
# (role, name), and the step's heading and eyebrow that describe it.
STEP_ENTRIES = [
    ("push button", "Get started", "Your passwords, only yours.", "Welcome"),
    ("check box", "I have read and accept the User agreement and Privacy policy.", "User agreement", "Step 1 of 3"),
    ("entry", "Server address", "Where's your Kelvo?", "Step 2 of 3"),
    ("check box", LOGIN_BOX, "A few preferences", "Step 3 of 3"),
    ("push button", "Open Kelvo", "You're ready.", "All set"),
]


def start_accessibility_bus(env):
    """Asks the session for the accessibility bus, which starts it (and its registry)."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                          "--method", "org.a11y.Bus.GetAddress"], env=env, capture_output=True, text=True, timeout=20)
    check(out.returncode == 0 and "unix:" in out.stdout, "the accessibility bus did not start: %s" % out.stderr)


class Listener:
    """An AT-SPI client in a process of its own, started when the test says."""

    def __init__(self, ctx, name):
        self.path = os.path.join(ctx.out, "atspi-%s.jsonl" % name)
        if os.path.exists(self.path):
            os.remove(self.path)
        self.log = open(os.path.join(ctx.out, "atspi-%s.log" % name), "ab")
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "atspi_listener.py"), self.path],
                                        env=ctx.home.env(), stdout=self.log, stderr=subprocess.STDOUT)
        ctx.helpers.append(self.process)
        check(wait_until(lambda: "ready" in self.lines(), 20), "the AT-SPI listener did not register")

    def lines(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def events(self):
        return [json.loads(line) for line in self.lines() if line.startswith("{")]

    def mark(self):
        return len(self.events())

    def since(self, mark):
        return self.events()[mark:]

    def wait_for(self, mark, predicate, timeout, what):
        found = wait_until(lambda: [e for e in self.since(mark) if predicate(e)], timeout, 0.25)
        check(found, "%s: not heard; events since: %s" % (what, json.dumps(self.since(mark))[-1500:]))
        return found[0]


def focused(role, name):
    return lambda e: (e["type"] == "object:state-changed:focused" and e.get("state") == 1 and
                      e.get("role") == role and e.get("name") == name)


def words(text):
    # The engine gives the eyebrow's rendered text, upper case, and the heading's
    # line break as a break.
    return " ".join((text or "").split()).lower()


def step_shown(step):
    """Focus on a new step: its first input or primary button, described by the
    step's heading and eyebrow, which Orca speaks after the control."""
    role, name, heading, eyebrow = STEP_ENTRIES[step]
    return lambda e: focused(role, name)(e) and words(e.get("description")) == words(heading + " " + eyebrow)


def step_heard(listener, window, sequence, step, timeout=20):
    """The keys that show `step`: focus goes to its entry control and stays there."""
    mark = listener.mark()
    keys(window, *sequence)
    found = listener.wait_for(mark, step_shown(step), timeout, "step %d" % step)
    gained = [(e.get("role"), e.get("name")) for e in listener.since(mark)
              if e["type"] == "object:state-changed:focused" and e.get("state") == 1 and e.get("role") != "frame"]
    check(gained[-1:] == [STEP_ENTRIES[step][:2]], "step %d: focus went %r" % (step, gained))
    return found


def focused_alert(text):
    return lambda e: (e["type"] == "object:state-changed:focused" and e.get("state") == 1 and
                      e.get("role") in ("alert", "notification") and e.get("name") == text)


def start_wizard(ctx, name):
    env = ctx.home.env()
    start_accessibility_bus(env)
    app = ctx.launch(name)
    window = app.window()
    check(window and wait_until(lambda: is_mapped(window), 75), "the wizard window is not shown")
    wait_for_paint(ctx, name)
    check(wait_until(lambda: web_processes(app.process.pid), 10), "no web process")
    # Ready once the page has focused its first button, as it does after get_setup.
    Atspi = atspi()
    check(wait_until(lambda: first_button_focused(Atspi), 30, 0.5), "the wizard never focused \"Get started\"")
    return app, window


def first_button_focused(Atspi):
    document = page_document(Atspi)
    button = find(document, lambda node: node.get_role_name() == "push button" and node.get_name() == "Get started")
    return button is not None and button.get_state_set().contains(Atspi.StateType.FOCUSED)


def heard_after(listener, window, sequence, predicate, what, timeout=20):
    mark = listener.mark()
    keys(window, *sequence)
    return listener.wait_for(mark, predicate, timeout, what)


# --- the tree ------------------------------------------------------------------------

def atspi():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    return Atspi


def page_document(Atspi):
    """The wizard's document in the kelvo application's tree."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        found = find(app, lambda node: node.get_role_name() == "document web" and node.get_name() == "Set up Kelvo")
        if found:
            return found
    return None


def find(node, predicate, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if predicate(node):
            return node
        for i in range(node.get_child_count()):
            hit = find(node.get_child_at_index(i), predicate, depth + 1)
            if hit:
                return hit
    except Exception:  # noqa: BLE001 - objects vanish while the page changes
        return None
    return None


CONTROL_ROLES = {"push button", "check box", "entry", "page tab", "page tab list", "heading", "list",
                 "list item", "landmark", "tab panel", "scroll pane", "section", "article", "alert", "notification"}


def controls(node, out=None, depth=0):
    """(role, name) of every object with a role a screen reader names, in order,
    leaving out what is not showing."""
    out = [] if out is None else out
    if node is None or depth > 40:
        return out
    Atspi = atspi()
    states = node.get_state_set()
    if not states.contains(Atspi.StateType.SHOWING) and depth > 0:
        return out
    role = node.get_role_name()
    if role in CONTROL_ROLES:
        attributes = node.get_attributes() or {}
        out.append((role, node.get_name() or "", attributes.get("current", ""),
                    states.contains(Atspi.StateType.SELECTED) and role == "page tab"))
    for i in range(node.get_child_count()):
        controls(node.get_child_at_index(i), out, depth + 1)
    return out


# --- the tests -----------------------------------------------------------------------

def test_focus_events_reach_a_listener_registered_after_start_up(ctx):
    app, window = start_wizard(ctx, "late-listener")
    first = web_processes(app.process.pid)
    listener = Listener(ctx, "late")
    # The page's own focus on its first control, spoken once the page can be heard
    # (it is loaded again in a new web process).
    listener.wait_for(0, step_shown(0), 40, "focus on the wizard's first button, described by its step")
    step_heard(listener, window, ["Return"], 1)
    check(web_processes(app.process.pid) != first, "the page kept the web process that started before the listener")
    check(app.alive(), "the app ended")


def test_a_listener_registered_after_the_web_process_was_killed_is_heard(ctx):
    app, window = start_wizard(ctx, "killed-then-listener")
    killed = web_processes(app.process.pid)
    for pid in killed:
        os.kill(pid, signal.SIGKILL)
    Atspi = atspi()
    check(wait_until(lambda: web_processes(app.process.pid) and not set(web_processes(app.process.pid)) & set(killed)
                     and first_button_focused(Atspi), 30, 0.5), "the wizard did not come back after the kill")
    revived = web_processes(app.process.pid)
    listener = Listener(ctx, "after-kill")
    # The watch gives the page a new process of its own accord, within seconds of the
    # kill: that end is not a second unexpected one, and the wizard comes back again.
    listener.wait_for(0, focused("push button", "Get started"), 40, "focus on the wizard's first button")
    heard_after(listener, window, ["Return"], step_shown(1), "the agreement step's entry")
    check(web_processes(app.process.pid) != revived, "the revived page kept its process after the listener came")
    check(app.alive(), "the app ended")


def test_each_step_change_and_the_address_error_are_spoken(ctx):
    env = ctx.home.env()
    start_accessibility_bus(env)
    listener = Listener(ctx, "steps")
    app, window = start_wizard(ctx, "steps")
    # Each step's first input or primary button takes focus: keys act on it at once.
    step = step_heard(listener, window, ["Return"], 1)
    check(words(step.get("description")) == "user agreement step 1 of 3", "step 1 is described as %r" % step)
    field = step_heard(listener, window, ["space", "Tab", "Tab", "Return"], 2)
    check("localhost" not in field["name"], "the field's name holds its value: %r" % field)
    # Typed straight into the field. Orca 43 speaks no alert in WebKitGTK: the
    # message takes focus, named by its text.
    heard_after(listener, window, ["ctrl+a", ("type", "ftp://bad"), "Return"], focused_alert(SERVER_ERROR),
                "the address error")
    heard_after(listener, window, ["shift+Tab"], focused("entry", "Server address"), "the field after the error")
    step_heard(listener, window, ["ctrl+a", ("type", ctx.server.origin), "Return"], 3)
    step_heard(listener, window, ["Tab", "Tab", "Return"], 4)
    # Past the last control focus wraps within the page, and back again with
    # Shift+Tab: it settles on the first (then the last) control, and the web view
    # itself is no stop.
    for sequence, first, what in ((["Tab"], "Back", "Tab past the last control"),
                                  (["shift+Tab"], "Open Kelvo", "Shift+Tab before the first control")):
        mark = listener.mark()
        heard_after(listener, window, sequence, focused("push button", first), what)
        # A bounded look for focus that moves on from there.
        time.sleep(1)
        gained = [e for e in listener.since(mark) if e["type"] == "object:state-changed:focused" and e.get("state") == 1]
        check([(e.get("role"), e.get("name")) for e in gained if e.get("role") != "frame"] == [("push button", first)],
              "%s: focus went to %r" % (what, gained))
    # Whatever the window puts in focus (the web view when the window is shown) is
    # neither disabled nor unnamed: a screen reader would call it "grayed". A
    # control passed through on the way to the next step may be hidden before its
    # event is read; its states then tell nothing.
    grayed = [e for e in listener.events() if e["type"] == "object:state-changed:focused" and e.get("state") == 1
              and e.get("app") == "app.kelvo.desktop" and e.get("showing", True)
              and not (e.get("enabled") and e.get("name"))]
    check(grayed == [], "focus on disabled or unnamed objects: %r" % grayed)
    check(app.alive(), "the app ended")


def test_document_tabs_answer_the_arrow_keys(ctx):
    listener = None
    env = ctx.home.env()
    start_accessibility_bus(env)
    listener = Listener(ctx, "tabs")
    app, window = start_wizard(ctx, "tabs")
    step_heard(listener, window, ["Return"], 1)
    # Back from the box past the document to the list's one Tab stop.
    heard_after(listener, window, ["shift+Tab", "shift+Tab"], focused("page tab", "User agreement"), "the selected tab")
    heard_after(listener, window, ["Right"], focused("page tab", "Privacy policy"), "Right to the second tab")
    Atspi = atspi()
    document = wait_until(lambda: page_document(Atspi), 10)
    check(document, "no wizard document in the tree")
    seen = [c for c in controls(document) if c[0] in ("page tab", "tab panel", "scroll pane", "article", "section")
            and c[1] in ("User agreement", "Privacy policy")]
    check(("page tab", "Privacy policy", "", True) in seen and ("page tab", "User agreement", "", False) in seen,
          "the tabs after Right: %r" % seen)
    check([c for c in seen if c[0] != "page tab" and c[1] == "Privacy policy"],
          "the document area is not named after the chosen tab: %r" % seen)
    heard_after(listener, window, ["Left"], focused("page tab", "User agreement"), "Left back to the first tab")
    heard_after(listener, window, ["End"], focused("page tab", "Privacy policy"), "End")
    heard_after(listener, window, ["Home"], focused("page tab", "User agreement"), "Home")
    # One Tab stop for the list: Tab goes on to the document area, not the other tab.
    mark = listener.mark()
    keys(window, "Tab")
    listener.wait_for(mark, lambda e: e["type"] == "object:state-changed:focused" and e.get("state") == 1, 20,
                      "focus after the tab list")
    moved = [e for e in listener.since(mark) if e["type"] == "object:state-changed:focused" and e.get("state") == 1]
    check(moved[-1].get("role") != "page tab", "Tab stayed in the tab list: %r" % moved)
    check(app.alive(), "the app ended")


# Every control of every step, as (role, name, aria-current, selected tab), in order.
STEP_CONTROLS = [
    [("push button", "Get started", "", False)],
    [("page tab list", "Legal documents", "", False), ("page tab", "User agreement", "", True),
     ("page tab", "Privacy policy", "", False),
     ("check box", "I have read and accept the User agreement and Privacy policy.", "", False),
     ("push button", "Back", "", False), ("push button", "Accept and continue", "", False)],
    [("entry", "Server address", "", False), ("push button", "Back", "", False),
     ("push button", "Continue", "", False)],
    [("check box", "Open Kelvo when I log in Starts quietly in the background, ready when you need it.", "", False),
     ("push button", "Back", "", False), ("push button", "Continue", "", False)],
    [("push button", "Back", "", False), ("push button", "Open Kelvo", "", False)],
]
RAIL = ["Welcome", "User agreement", "Your Kelvo", "Preferences", "Ready"]
STEP_KEYS = [["Return"], ["space", "Tab", "Tab", "Return"], ["Return"], ["Tab", "Tab", "Return"]]
INTERACTIVE = ("push button", "check box", "entry", "page tab", "page tab list")


def test_roles_and_names_of_every_control_match_the_table(ctx):
    start_accessibility_bus(ctx.home.env())
    listener = Listener(ctx, "roles")
    app, window = start_wizard(ctx, "roles")
    Atspi = atspi()
    for step, expected in enumerate(STEP_CONTROLS):
        document = wait_until(lambda: page_document(Atspi), 10)
        check(document, "step %d: no wizard document in the tree" % step)
        seen = wait_until(lambda: (lambda all_: all_ if [c for c in all_ if c[0] in INTERACTIVE] == expected
                                   else None)(controls(document)), 5) or controls(document)
        check([c for c in seen if c[0] in INTERACTIVE] == expected,
              "step %d: controls %r, not %r" % (step, [c for c in seen if c[0] in INTERACTIVE], expected))
        # The rail: a named list whose current item is this step.
        check(("list", "Setup steps", "", False) in seen, "step %d: no rail list in %r" % (step, seen))
        items = [c for c in seen if c[0] == "list item" and any(r in c[1] for r in RAIL)]
        current = [c[1] for c in items if c[2] == "step"]
        check(len(current) == 1 and RAIL[step] in current[0], "step %d: the rail's current item is %r" % (step, items))
        if step < len(STEP_KEYS):
            step_heard(listener, window, STEP_KEYS[step], step + 1)
    check(app.alive(), "the app ended")


TESTS = {
    "focus_events_reach_a_listener_registered_after_start_up": test_focus_events_reach_a_listener_registered_after_start_up,
    "a_listener_registered_after_the_web_process_was_killed_is_heard":
        test_a_listener_registered_after_the_web_process_was_killed_is_heard,
    "each_step_change_and_the_address_error_are_spoken": test_each_step_change_and_the_address_error_are_spoken,
    "document_tabs_answer_the_arrow_keys": test_document_tabs_answer_the_arrow_keys,
    "roles_and_names_of_every_control_match_the_table": test_roles_and_names_of_every_control_match_the_table,
}


def main():
    # The accessibility bus belongs to one D-Bus session and does not outlive its
    # first users' scratch HOME: each scenario gets a session of its own.
    names = [arg for previous, arg in zip(sys.argv, sys.argv[1:]) if previous == "--only"] or sorted(TESTS)
    if os.environ.get(INSIDE) != "1" and len(names) > 1:
        base = [arg for i, arg in enumerate(sys.argv[1:], 1)
                if arg != "--only" and sys.argv[i - 1] != "--only"]
        results = [subprocess.run([sys.executable, sys.argv[0], *base, "--only", name]).returncode for name in names]
        return 1 if any(results) else 0
    if os.environ.get(INSIDE) != "1":
        # The accessibility bus's socket lives in the runtime folder (else in
        # ~/.cache, shared by every session of the user): one of its own, so that
        # sessions running side by side do not replace or remove each other's.
        runtime = tempfile.mkdtemp(prefix="kelvo-a11y-run-")
        os.environ["XDG_RUNTIME_DIR"] = runtime
        try:
            return run_scenarios_in_session()
        finally:
            shutil.rmtree(runtime, ignore_errors=True)
    return run_scenarios_in_session()


def run_scenarios_in_session():
    return scenario_main(__file__, TESTS, lambda kelvo, out, scratch, name: Context(kelvo, out, scratch),
                         ("xdotool", "xwininfo", "gdbus", "import", "convert"), TEST_SECONDS, "kelvo-a11y-")


if __name__ == "__main__":
    sys.exit(main())
