#!/usr/bin/env python3
"""The page's Web Authentication API in the real kelvo window, without a key: only
the vault's own top frame (a secure context) gets PublicKeyCredential and
navigator.credentials; subframes, other origins and packaged pages see nothing new.
The API has the standard's shapes and refuses what a browser refuses before any key
is asked: a foreign rp.id (SecurityError), malformed options (TypeError), no
supported algorithm (NotSupportedError), an aborted signal (AbortError).

    security_key_page_test.py --kelvo build/kelvo --out DIR [--only NAME]

Without a display of its own the script restarts itself inside
`dbus-run-session -- xvfb-run`. Every wait is bounded; every app is stopped."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import App, Home, check, legal_version, scenario_main, wait_until  # noqa: E402
from hostile_test import PageServer  # noqa: E402
from webdriver_test import DRIVER, Driver  # noqa: E402

TEST_SECONDS = 90

HEAD = """<!doctype html>
<html><head><meta charset="utf-8"><title>Vault</title></head><body>
<script>
  const report = (name, value) => fetch("/report", { method: "POST", body: JSON.stringify({ name, value }) });
  window.addEventListener("error", (event) => report("page-error", String(event.message)));
  const api = () => ({ PublicKeyCredential: typeof window.PublicKeyCredential, credentials: typeof navigator.credentials,
                       origin: self.origin, secure: self.isSecureContext });
</script>
"""

# The vault's top frame, with a frame of its own origin. (A frame of another origin
# never loads: the window's navigation policy refuses it.)
VAULT = HEAD + """<iframe src="/frame"></iframe>
<script>
  const failure = (promise) => promise.then(
    (value) => ({ resolved: String(value) }),
    (error) => ({ name: error && error.name, isTypeError: error instanceof TypeError,
                  isDOMException: error instanceof DOMException }));
  const options = (change) => Object.assign({
    rp: { id: location.hostname, name: "Vault" },
    user: { id: new Uint8Array([1, 2, 3]), name: "ada", displayName: "Ada" },
    challenge: new Uint8Array(16),
    pubKeyCredParams: [{ type: "public-key", alg: -7 }],
  }, change);
  (async () => {
    const r = { api: api() };
    r.uvpaa = await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();
    r.conditional = await PublicKeyCredential.isConditionalMediationAvailable();
    const capabilities = await PublicKeyCredential.getClientCapabilities();
    r.capabilities = { prf: capabilities["extension:prf"], credProps: capabilities["extension:credProps"],
                       uvpa: capabilities.userVerifyingPlatformAuthenticator };
    const parsed = PublicKeyCredential.parseCreationOptionsFromJSON({
      rp: { name: "Vault" }, user: { id: "AQID", name: "ada", displayName: "Ada" },
      challenge: "AAECAwQFBgcICQoLDA0ODw", pubKeyCredParams: [{ type: "public-key", alg: -7 }],
      excludeCredentials: [{ type: "public-key", id: "-_8" }] });
    r.parsed = { challenge: parsed.challenge instanceof ArrayBuffer ? parsed.challenge.byteLength : String(parsed.challenge),
                 userId: Array.from(new Uint8Array(parsed.user.id)),
                 excluded: Array.from(new Uint8Array(parsed.excludeCredentials[0].id)) };
    const request = PublicKeyCredential.parseRequestOptionsFromJSON({ challenge: "AAEC", allowCredentials: [{ type: "public-key", id: "AQ" }] });
    r.parsedRequest = { challenge: Array.from(new Uint8Array(request.challenge)),
                        allowed: Array.from(new Uint8Array(request.allowCredentials[0].id)) };
    r.badBase64 = (() => { try { PublicKeyCredential.parseRequestOptionsFromJSON({ challenge: "AQ==" }); return "parsed"; }
                           catch (error) { return error.name; } })();
    r.construct = (() => { try { new PublicKeyCredential(); return "constructed"; }
                           catch (error) { return error instanceof TypeError ? "TypeError" : String(error); } })();
    r.foreignRpId = await failure(navigator.credentials.create({ publicKey: options({ rp: { id: "example.com", name: "Vault" } }) }));
    r.publicSuffixRpId = await failure(navigator.credentials.create({ publicKey: options({ rp: { id: "com", name: "Vault" } }) }));
    r.foreignRpIdGet = await failure(navigator.credentials.get({ publicKey: { challenge: new Uint8Array(16), rpId: "example.com" } }));
    r.noUser = await failure(navigator.credentials.create({ publicKey: options({ user: undefined }) }));
    r.challengeAsText = await failure(navigator.credentials.create({ publicKey: options({ challenge: "AAEC" }) }));
    r.userIdTooLong = await failure(navigator.credentials.create({ publicKey: options({ user: { id: new Uint8Array(65), name: "a", displayName: "a" } }) }));
    r.noAlgorithm = await failure(navigator.credentials.create({ publicKey: options({ pubKeyCredParams: [{ type: "public-key", alg: -65535 }] }) }));
    const controller = new AbortController();
    controller.abort();
    r.aborted = await failure(navigator.credentials.create({ publicKey: options({}), signal: controller.signal }));
    r.notPublicKey = await failure(navigator.credentials.get({ password: true }));
    await report("results", r);
  })().catch((error) => report("page-error", String(error)));
</script></body></html>
"""

FRAME = HEAD + """<script>report("frame:" + self.origin, api());</script></body></html>"""


class Context:
    def __init__(self, kelvo, out, scratch, name):
        self.kelvo = kelvo
        self.out = out
        self.name = name
        self.home = Home(os.path.join(scratch, "home"))
        # Reached as localhost: an IP address cannot be a relying party id.
        self.server = PageServer({"/": VAULT, "/frame": FRAME}, host="localhost")
        self.home.write_settings(self.server.origin + "/", legal_version())
        self.apps = []
        self.drivers = []

    def launch(self, **kwargs):
        app = App(self.kelvo, self.home, os.path.join(self.out, "app-%s.log" % self.name), **kwargs)
        self.apps.append(app)
        return app

    def close(self):
        for driver in self.drivers:
            driver.close()
        for app in self.apps:
            app.stop()
        self.server.stop()


def expect(results, key, wanted):
    check(results.get(key) == wanted, "%s: %r, expected %r" % (key, results.get(key), wanted))


def test_only_the_vaults_top_frame_gets_the_api_in_the_standards_shape(ctx):
    app = ctx.launch()
    results = ctx.server.wait_for_report("results", 40)
    check(results, "the vault page reported nothing (app exit status %r): %r" % (app.process.poll(), ctx.server.reports))
    r = results[0]
    expect(r, "api", {"PublicKeyCredential": "function", "credentials": "object", "origin": ctx.server.origin,
                      "secure": True})
    expect(r, "uvpaa", False)
    expect(r, "conditional", False)
    expect(r, "capabilities", {"prf": True, "credProps": True, "uvpa": False})
    expect(r, "parsed", {"challenge": 16, "userId": [1, 2, 3], "excluded": [0xFB, 0xFF]})
    expect(r, "parsedRequest", {"challenge": [0, 1, 2], "allowed": [1]})
    expect(r, "badBase64", "EncodingError")
    expect(r, "construct", "TypeError")
    security = {"name": "SecurityError", "isTypeError": False, "isDOMException": True}
    type_error = {"name": "TypeError", "isTypeError": True, "isDOMException": False}
    expect(r, "foreignRpId", security)
    expect(r, "publicSuffixRpId", security)
    expect(r, "foreignRpIdGet", security)
    expect(r, "noUser", type_error)
    expect(r, "challengeAsText", type_error)
    expect(r, "userIdTooLong", type_error)
    expect(r, "noAlgorithm", {"name": "NotSupportedError", "isTypeError": False, "isDOMException": True})
    expect(r, "aborted", {"name": "AbortError", "isTypeError": False, "isDOMException": True})
    expect(r, "notPublicKey", {"name": "NotSupportedError", "isTypeError": False, "isDOMException": True})

    same = ctx.server.wait_for_report("frame:" + ctx.server.origin, 10)
    check(same, "the frame reported nothing: %r" % ctx.server.reports)
    check(same[0] == {"PublicKeyCredential": "undefined", "credentials": "undefined", "origin": ctx.server.origin,
                      "secure": True}, "a subframe of the vault's own origin sees the API: %r" % same[0])
    check("page-error" not in ctx.server.reports, "page errors: %r" % ctx.server.reports.get("page-error"))


def test_a_packaged_page_in_the_same_window_gets_nothing(ctx):
    driver = Driver(ctx.home.env(), os.path.join(ctx.out, "webdriver-%s.log" % ctx.name))
    ctx.drivers.append(driver)
    driver.start_session({"binary": ctx.kelvo, "args": ["--automation"]})
    check(ctx.server.wait_for_report("results", 40), "the vault page did not load: %r" % ctx.server.reports)
    probe = {"script": "return [self.origin, typeof window.PublicKeyCredential, typeof navigator.credentials];",
             "args": []}
    seen = driver.command("POST", "/execute/sync", probe)
    check(seen == [ctx.server.origin, "function", "object"], "the vault's top frame shows %r" % seen)
    driver.command("POST", "/url", {"url": "app://localhost/index.html"})
    check(wait_until(lambda: driver.command("GET", "/title") == "Set up Kelvo", 15), "the wizard did not open")
    seen = driver.command("POST", "/execute/sync", probe)
    check(seen[1:] == ["undefined", "undefined"], "the packaged wizard shows %r" % seen)


TESTS = {name[len("test_"):]: fn for name, fn in sorted(globals().items()) if name.startswith("test_")}


def main():
    return scenario_main(__file__, TESTS, Context, ("xdotool", DRIVER), TEST_SECONDS, "kelvo-security-key-page-")


if __name__ == "__main__":
    sys.exit(main())
