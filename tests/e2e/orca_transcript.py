#!/usr/bin/env python3
"""What Orca speaks through the wizard, by hand: the real kelvo window (sandbox on)
under Xvfb in a D-Bus session of its own with the accessibility bus, Orca started
with a debug log, the wizard driven by keyboard to "Open Kelvo". Once with Orca
started before kelvo ("before"), once after kelvo is up ("after"). For each step
it prints the lines Orca's debug log gives as SPEECH OUTPUT after the keys of that
step, and writes them to OUT/orca-<scenario>.txt (the whole log beside it).

    orca_transcript.py --kelvo build/kelvo --out DIR [--only before|after]

Key echo ("tab", "return") is left out. Not a CTest test: Orca's timing and its
words change between releases."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from a11y_test import atspi, first_button_focused, start_accessibility_bus  # noqa: E402
from e2e import (INSIDE, Context, check, is_mapped, keys, scenario_main, wait_for_paint,  # noqa: E402
                 wait_until, web_processes)

SCENARIO_SECONDS = 240
# Orca writes its debug log through a block-buffered file: run it with that file
# line-buffered, so that what it speaks can be read as it happens.
LINE_BUFFERED_ORCA = """
import builtins, runpy, sys
plain_open = builtins.open
def line_buffered(file, mode="r", *args, **kwargs):
    if file == sys.argv[2] and "w" in mode and not args:
        kwargs["buffering"] = 1
    return plain_open(file, mode, *args, **kwargs)
builtins.open = line_buffered
runpy.run_path("/usr/bin/orca", run_name="__main__")
"""
# "SPEECH OUTPUT: 'text'", then the voice's name if not the default, then the voice.
# The text runs on over lines that carry no time stamp where the page breaks it (a
# <br> in a heading).
SPEECH = re.compile(r"SPEECH OUTPUT: '((?:.|\n(?!\d\d:\d\d:\d\d\.))*?)'(?: voice=\w+)?(?:\{.*\})?$", re.M)


class Orca:
    def __init__(self, ctx, name):
        self.path = os.path.join(ctx.out, "orca-%s.debug" % name)
        self.stdout = open(os.path.join(ctx.out, "orca-%s.out" % name), "wb")
        prefs = os.path.join(ctx.home.root, "orca-prefs")
        os.makedirs(prefs, exist_ok=True)
        # Speech Dispatcher is not started: the log records what Orca would speak.
        env = ctx.home.env({"SPEECHD_CMD": "/bin/false"})
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", LINE_BUFFERED_ORCA, "--debug-file", self.path,
                                         "-u", prefs], env=env,
                                        stdout=self.stdout, stderr=subprocess.STDOUT)
        ctx.helpers.append(self.process)
        check(wait_until(lambda: "ORCA: Starting registry" in self.text(), 30, 0.5),
              "Orca did not start; see %s" % self.path)

    def text(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def spoken(self):
        return [" ".join(m.group(1).split()) for m in SPEECH.finditer(self.text())]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.stdout.close()


def settle(orca, quiet=2.0, timeout=20):
    """Waits until Orca's log has not grown for `quiet` seconds."""
    end = time.monotonic() + timeout
    size, since = -1, time.monotonic()
    while time.monotonic() < end:
        now = len(orca.text())
        if now != size:
            size, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return
        time.sleep(0.25)


def walk(ctx, orca, app, name, steps, mark=0):
    window = app.window()
    check(window and wait_until(lambda: is_mapped(window), 75), "the wizard window is not shown")
    wait_for_paint(ctx, name)
    check(wait_until(lambda: web_processes(app.process.pid), 10), "no web process")
    check(wait_until(lambda: first_button_focused(atspi()), 40, 0.5), "the wizard never focused \"Get started\"")
    transcript = []
    settle(orca)
    transcript.append(("(window shown, \"Get started\" focused)", orca.spoken()[mark:]))
    for label, sequence, quiet in steps:
        before = len(orca.spoken())
        keys(window, *sequence, pause=0.4)
        settle(orca, quiet)
        transcript.append((label, orca.spoken()[before:]))
    return transcript


def wizard_steps(ctx):
    return [
        ("Return on \"Get started\"", ["Return"], 2.0),
        ("Shift+Tab to the document", ["shift+Tab"], 2.0),
        ("Tab back to the acceptance box", ["Tab"], 2.0),
        ("space", ["space"], 2.0),
        ("Tab, Tab to \"Accept and continue\"", ["Tab", "Tab"], 2.0),
        ("Return", ["Return"], 2.0),
        # Typed keys may still be arriving when xdotool returns on a busy machine.
        ("a wrong address, Return", ["ctrl+a", ("type", "ftp://bad"), "Return"], 5.0),
        ("the stand-in's address, Return", ["ctrl+a", ("type", ctx.server.origin), "Return"], 5.0),
        ("Tab, Tab to \"Continue\"", ["Tab", "Tab"], 2.0),
        ("Return", ["Return"], 2.0),
        ("Tab past the last control", ["Tab"], 2.0),
        ("Shift+Tab back", ["shift+Tab"], 2.0),
        # The vault page loads after the last Return: wait for it to be spoken.
        ("Return on \"Open Kelvo\"", ["Return"], 6.0),
    ]


def report(ctx, name, transcript):
    lines = ["Orca %s kelvo" % name]
    for label, spoken in transcript:
        lines.append("== " + label)
        lines += ["   " + line for line in spoken] or ["   (nothing)"]
    text = "\n".join(lines) + "\n"
    with open(os.path.join(ctx.out, "orca-%s.txt" % name), "w", encoding="utf-8") as f:
        f.write(text)
    print(text, flush=True)


def test_before(ctx):
    start_accessibility_bus(ctx.home.env())
    orca = Orca(ctx, "before")
    try:
        settle(orca)
        mark = len(orca.spoken())
        app = ctx.launch("orca-before")
        report(ctx, "before", walk(ctx, orca, app, "orca-before", wizard_steps(ctx), mark))
        check(app.alive(), "the app ended")
    finally:
        orca.stop()


def test_after(ctx):
    start_accessibility_bus(ctx.home.env())
    app = ctx.launch("orca-after")
    window = app.window()
    check(window and wait_until(lambda: is_mapped(window), 75), "the wizard window is not shown")
    check(wait_until(lambda: first_button_focused(atspi()), 40, 0.5), "the wizard never focused \"Get started\"")
    time.sleep(2)
    orca = Orca(ctx, "after")
    try:
        # Everything from Orca's start: the page comes back in a new web process.
        report(ctx, "after", walk(ctx, orca, app, "orca-after", wizard_steps(ctx)))
        check(app.alive(), "the app ended")
    finally:
        orca.stop()


TESTS = {"before": test_before, "after": test_after}


def main():
    # One D-Bus session (and accessibility bus) per scenario, as in a11y_test.py.
    names = [arg for previous, arg in zip(sys.argv, sys.argv[1:]) if previous == "--only"] or sorted(TESTS)
    if os.environ.get(INSIDE) != "1" and len(names) > 1:
        base = [arg for i, arg in enumerate(sys.argv[1:], 1) if arg != "--only" and sys.argv[i - 1] != "--only"]
        results = [subprocess.run([sys.executable, sys.argv[0], *base, "--only", name]).returncode for name in names]
        return 1 if any(results) else 0
    if os.environ.get(INSIDE) != "1":
        runtime = tempfile.mkdtemp(prefix="kelvo-orca-run-")
        os.environ["XDG_RUNTIME_DIR"] = runtime
        try:
            return run()
        finally:
            shutil.rmtree(runtime, ignore_errors=True)
    return run()


def run():
    return scenario_main(__file__, TESTS, lambda kelvo, out, scratch, name: Context(kelvo, out, scratch),
                         ("xdotool", "xwininfo", "gdbus", "import", "convert", "orca"), SCENARIO_SECONDS,
                         "kelvo-orca-")


if __name__ == "__main__":
    sys.exit(main())
