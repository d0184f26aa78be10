#!/usr/bin/env python3
"""Security keys in the real kelvo window: the page of a stand-in relying party
(tests/e2e/relying_party, verifying with SimpleWebAuthn) registers and signs in with
the software key (soft_key.py) that the app reaches through KELVO_TEST_SECURITY_KEY.
The PIN is typed into the window's own prompt; touches are given by the test.

    security_key_test.py --kelvo build/kelvo --out DIR [--only NAME]

Without a display of its own the script restarts itself inside
`dbus-run-session -- xvfb-run`. Every wait is bounded; every process is stopped."""

import json
import os
import select
import subprocess
import sys
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import (SLOWER, App, Home, check, is_mapped, kelvo_windows, legal_version, run_tool,  # noqa: E402
                 scenario_main, wait_until)
from soft_key import SoftKey  # noqa: E402

TEST_SECONDS = 150
RELYING_PARTY = os.path.join(HERE, "relying_party")
PROMPT = "Kelvo: security key prompt: "
# Long and unlike anything else in a log or a report (the zeroed AAGUID is full of
# "0000"), so that finding either one there means it leaked.
PIN = "kelvo-pin-4711"
WRONG_PIN = "wrong-pin-0815"
GO = (170, 60)  # the page's one button, in CSS pixels


class RelyingParty:
    """The stand-in relying party's server, on localhost (a secure context)."""

    def __init__(self, log_path):
        if not os.path.isdir(os.path.join(RELYING_PARTY, "node_modules")):
            subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=RELYING_PARTY, check=True,
                           capture_output=True, timeout=300)
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(["node", os.path.join(RELYING_PARTY, "server.mjs")], cwd=RELYING_PARTY,
                                        stdout=subprocess.PIPE, stderr=self.log)
        # Its first line says it listens; a server that hangs must not hang the test.
        ready, _, _ = select.select([self.process.stdout], [], [], 60 * SLOWER)
        line = self.process.stdout.readline() if ready else b""
        check(line, "the relying party did not start (exit status %r)" % self.process.poll())
        self.origin = "http://localhost:%d" % json.loads(line)["port"]

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        with urllib.request.urlopen(urllib.request.Request(self.origin + path, data=data, method=method),
                                    timeout=10) as response:
            return json.loads(response.read())

    def reports(self):
        return self.request("GET", "/control/reports")

    def stop(self):
        self.process.kill()
        self.process.wait(5)
        self.log.close()


class Session:
    """One app on the relying party's page, with the software key plugged in."""

    def __init__(self, ctx, name, automation=True):
        self.ctx = ctx
        self.log_path = os.path.join(ctx.out, "security-key-%s.log" % name)
        ctx.home.write_settings(ctx.rp.origin + "/", legal_version())
        self.app = App(ctx.kelvo, ctx.home, self.log_path, args=["--automation"] if automation else [],
                       extra_env={"KELVO_TEST_SECURITY_KEY": ctx.key.path})
        # The shown window titled Kelvo, looked up again at each try: a window id taken
        # once, before the app had shown its main window, may be one never shown.
        self.window = wait_until(lambda: next((w for w in kelvo_windows() if is_mapped(w)), None), 75)
        check(self.window, "the window is not shown; windows titled Kelvo: %r, the app %s" % (
            [(w, is_mapped(w)) for w in kelvo_windows()],
            "running" if self.app.alive() else "exited with %r" % self.app.process.poll()))
        loaded = wait_until(lambda: [r for r in ctx.rp.reports() if r.get("loaded")], 30)
        check(loaded, "the relying party's page did not load")
        self.api = loaded[0]["api"]

    def log(self):
        """This app's log; the file keeps earlier runs' before it."""
        with open(self.log_path, "rb") as f:
            f.seek(self.app.log_start)
            return f.read().decode("utf-8", "replace")

    def prompts(self):
        return [line[len(PROMPT):] for line in self.log().splitlines() if line.startswith(PROMPT)]

    def wait_prompt(self, text, after=0, timeout=20):
        """The index of the first prompt from `after` on that starts with `text`."""
        def find():
            for i, shown in enumerate(self.prompts()[after:], after):
                if shown.startswith(text):
                    return i + 1
            return None
        found = wait_until(find, timeout)
        check(found, "no %r prompt; shown: %r" % (text, self.prompts()))
        return found - 1

    def run(self, **step):
        """Sets the page's next step and clicks its button; returns the report count before."""
        self.ctx.rp.request("POST", "/control/step", step)
        before = len(self.ctx.rp.reports())
        run_tool("xdotool", "windowfocus", "--sync", self.window)
        run_tool("xdotool", "mousemove", "--window", self.window, str(GO[0]), str(GO[1]), "click", "1")
        return before

    def result(self, before, timeout=30):
        found = wait_until(lambda: self.ctx.rp.reports()[before:], timeout)
        check(found, "the page reported nothing")
        return found[0]

    def keys(self, *keys):
        run_tool("xdotool", "windowfocus", "--sync", self.window)
        for key in keys:  # the X server hands them over in order
            run_tool("xdotool", "key", "--clearmodifiers", key)

    def type_pin(self, pin):
        run_tool("xdotool", "windowfocus", "--sync", self.window)
        run_tool("xdotool", "type", "--delay", "60", pin)
        run_tool("xdotool", "key", "Return")  # after the PIN's keys, in order

    def stop(self):
        self.app.stop()


def verified(report, what):
    check(report.get("ok") and report["verification"].get("verified"), "%s: %r" % (what, report))
    return report["verification"]


def register(s, user, **step):
    before = s.run(kind="register", user=user, **step)
    return s.result(before)


def sign_in(s, **step):
    before = s.run(kind="login", **step)
    return s.result(before)


def test_register_then_sign_in(ctx):
    ctx.key.auto_touch = False
    s = ctx.start("register")
    check(s.api == {"PublicKeyCredential": "function", "credentials": "object"}, "the page sees %r" % s.api)
    before = s.run(kind="register", user="alice")
    first = s.wait_prompt("touch your security key")
    check(ctx.key.events.count("presence-wanted") >= 1 or wait_until(
        lambda: "presence-wanted" in ctx.key.events, 10), "the key was not asked")
    ctx.key.touch()
    report = s.result(before)
    made = verified(report, "registration")
    check(made["fmt"] == "none" and made["aaguid"] == "00000000-0000-0000-0000-000000000000",
          "attestation none was not answered as browsers do: %r" % made)
    check(made["samePublicKey"] and made["publicKeyAlgorithm"] == -7, "getPublicKey(): %r" % made)
    check(made["authenticatorAttachment"] == "cross-platform" and made["transports"] == ["usb"], "%r" % made)
    check(report["extensions"].get("credProps") == {"rk": False}, "credProps: %r" % report["extensions"])
    check(made["userVerified"] is False, "no PIN was asked, yet %r" % made)

    before = s.run(kind="login", allow="alice")
    s.wait_prompt("touch your security key", after=first + 1)
    ctx.key.touch()
    signed = verified(s.result(before), "sign-in")
    check(signed["user"] == "alice" and signed["authenticatorAttachment"] == "cross-platform", "%r" % signed)


def test_pin_typed_into_the_prompt_and_a_wrong_pin_shows_the_retries(ctx):
    ctx.key.auto_touch = True
    ctx.key.authenticator.set_pin(PIN)
    s = ctx.start("pin")
    before = s.run(kind="register", user="carol", uv="required")
    first = s.wait_prompt("Enter your security key's PIN")
    s.type_pin(WRONG_PIN)
    again = s.wait_prompt("Enter your security key's PIN | Wrong PIN. 7 attempts left.", after=first + 1)
    s.type_pin(PIN)
    made = verified(s.result(before), "registration with a PIN")
    check(made["userVerified"] is True, "the PIN did not verify the user: %r" % made)
    check(ctx.key.events.count("wrong-pin") == 1 and "pin-token" in ctx.key.events, "key saw %r" % ctx.key.events)
    check(s.prompts()[again + 1:] == ["touch your security key | To continue on localhost."],
          "after the PIN: %r" % s.prompts()[again + 1:])
    everything = s.log() + json.dumps(ctx.rp.reports())
    check(PIN not in everything and WRONG_PIN not in everything, "a PIN reached the log or the page")


def test_cancel_at_each_step(ctx):
    ctx.key.auto_touch = False
    s = ctx.start("cancel")
    # While the key waits for a touch: the key is told to stop.
    before = s.run(kind="register", user="dave")
    s.wait_prompt("touch your security key")
    wait_until(lambda: "presence-wanted" in ctx.key.events, 10)
    s.keys("Escape")
    report = s.result(before)
    check(report.get("ok") is False and report["name"] == "NotAllowedError", "cancelled touch: %r" % report)
    check(wait_until(lambda: "cancelled" in ctx.key.events or "closed-while-waiting" in ctx.key.events, 10),
          "the key was not stopped: %r" % ctx.key.events)
    # At the PIN prompt.
    ctx.key.authenticator.set_pin(PIN)
    before = s.run(kind="register", user="dave", uv="required")
    s.wait_prompt("Enter your security key's PIN")
    s.keys("Escape")
    report = s.result(before)
    check(report.get("ok") is False and report["name"] == "NotAllowedError", "cancelled PIN: %r" % report)
    check("made" not in ctx.key.events, "a credential was made: %r" % ctx.key.events)


def test_an_excluded_credential(ctx):
    ctx.key.auto_touch = True
    s = ctx.start("excluded")
    verified(register(s, "erin"), "first registration")
    report = register(s, "erin", exclude=True)
    check(report.get("ok") is False and report["name"] == "InvalidStateError", "excluded: %r" % report)
    check(ctx.key.events.count("made") == 1, "the key made another: %r" % ctx.key.events)


def test_a_foreign_rp_id(ctx):
    ctx.key.auto_touch = True
    s = ctx.start("foreign")
    for kind in ("register", "login"):
        before = s.run(kind=kind, user="frank", rpId="example.com")
        report = s.result(before)
        check(report.get("ok") is False and report["name"] == "SecurityError", "%s: %r" % (kind, report))
    check(ctx.key.connections == 0, "the key was asked %d times" % ctx.key.connections)
    check(s.prompts() == [], "prompts were shown: %r" % s.prompts())


def test_discoverable_sign_in_with_two_accounts(ctx):
    ctx.key.auto_touch = True
    ctx.key.authenticator.set_pin(PIN)
    s = ctx.start("accounts")
    shown = 0
    for user in ("grace", "heidi"):
        before = s.run(kind="register", user=user, rk="required", uv="required")
        shown = s.wait_prompt("Enter your security key's PIN", after=shown) + 1
        s.type_pin(PIN)
        made = verified(s.result(before), "registration of %s" % user)
        check(made["credentialDeviceType"] == "singleDevice", "%r" % made)
    before = s.run(kind="login", uv="required")
    shown = s.wait_prompt("Enter your security key's PIN", after=shown) + 1
    s.type_pin(PIN)
    s.wait_prompt("Choose an account", after=shown)
    accounts = [line for line in s.log().splitlines() if line.startswith("Kelvo: security key account ")]
    check(sorted(accounts) == ["Kelvo: security key account 1: User heidi (heidi@example.com)",
                               "Kelvo: security key account 2: User grace (grace@example.com)"],
          "accounts offered: %r" % accounts)
    # The first account has the focus. Tab goes round the card (heidi, grace, Cancel)
    # without leaving it for the page, back to heidi and on to grace, pressed then.
    s.keys("Tab", "Tab", "Tab", "Tab", "space")
    signed = verified(s.result(before), "discoverable sign-in")
    check(signed["user"] == "grace" and signed["userHandle"] == "id-grace" and signed["userVerified"],
          "signed in as %r" % signed)


def test_cred_props_says_whether_the_credential_is_discoverable(ctx):
    ctx.key.auto_touch = True
    s = ctx.start("cred-props")
    cases = [
        # user, the page's authenticatorSelection, the key keeps discoverable ones, rk
        ("kim", {"requireResidentKey": True}, True, True),
        ("lee", {"residentKey": "required"}, True, True),
        ("max", {"residentKey": "preferred"}, True, True),
        ("ned", {"residentKey": "preferred"}, False, False),
        ("oli", {"residentKey": "discouraged", "requireResidentKey": True}, True, False),
    ]
    for user, selection, keeps, rk in cases:
        ctx.key.authenticator.resident_keys = keeps
        report = register(s, user, selection=selection)
        verified(report, "registration of %s with %r" % (user, selection))
        check(report["extensions"].get("credProps") == {"rk": rk},
              "%r: credProps %r" % (selection, report["extensions"]))
        kept = ctx.key.authenticator.credentials[-1]
        check(kept.user["name"] == user + "@example.com" and kept.discoverable is rk,
              "%r: the key kept %r discoverable=%r" % (selection, kept.user, kept.discoverable))
        if user == "kim":
            # What rk promises: a sign-in that names no user finds the credential.
            signed = verified(sign_in(s), "sign-in without a user name")
            check(signed["user"] == "kim" and signed["userHandle"] == "id-kim", "signed in as %r" % signed)


def test_prf_gives_the_same_output_for_the_same_salt(ctx):
    ctx.key.auto_touch = True
    s = ctx.start("prf")
    report = register(s, "ivan", prf=True)
    verified(report, "registration with prf")
    check(report["extensions"].get("prf", {}).get("enabled") is True, "prf at registration: %r" % report)
    outputs = []
    for salt in ("vault unlock", "vault unlock", "another salt"):
        report = sign_in(s, allow="ivan", prf=salt)
        verified(report, "sign-in with prf")
        first = report["extensions"].get("prf", {}).get("results", {}).get("first")
        check(first and len(first) == 43, "prf results: %r" % report["extensions"])
        outputs.append(first)
    check(outputs[0] == outputs[1] and outputs[2] != outputs[0], "prf outputs: %r" % outputs)


def test_without_automation_the_test_key_is_ignored(ctx):
    ctx.key.auto_touch = True
    s = ctx.start("no-automation", automation=False)
    # The app keeps a page's timeout to at least 10 s: that, and ten times the
    # slowest answer seen past it under load.
    report = s.result(s.run(kind="register", user="judy", timeout=3000), timeout=120)
    check(report.get("ok") is False and report["name"] == "NotAllowedError", "%r" % report)
    check(ctx.key.connections == 0, "the key was reached without --automation")
    check(s.prompts() == [], "prompts were announced without --automation")


TESTS = {name[len("test_"):]: fn for name, fn in sorted(globals().items()) if name.startswith("test_")}


class Context:
    def __init__(self, kelvo, out, scratch):
        self.kelvo = kelvo
        self.out = out
        self.home = Home(os.path.join(scratch, "home"))
        self.rp = RelyingParty(os.path.join(out, "relying-party.log"))
        self.key = SoftKey(os.path.join(scratch, "key.sock"))  # no PIN unless a scenario sets one
        self.sessions = []

    def start(self, name, automation=True):
        session = Session(self, name, automation)
        self.sessions.append(session)
        return session

    def close(self):
        for session in self.sessions:
            session.stop()
        self.key.close()
        self.rp.stop()


def screenshot_on_failure(out, name):
    subprocess.run(["import", "-window", "root", os.path.join(out, "security-key-%s-failed.png" % name)],
                   timeout=20, capture_output=True)


def main():
    return scenario_main(__file__, TESTS, lambda kelvo, out, scratch, name: Context(kelvo, out, scratch),
                         ("xdotool", "xwininfo", "node"), TEST_SECONDS, "kelvo-key-", screenshot_on_failure)


if __name__ == "__main__":
    sys.exit(main())
