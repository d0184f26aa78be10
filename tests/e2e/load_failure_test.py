#!/usr/bin/env python3
"""End-to-end tests of a server that cannot be loaded: the real kelvo window shows
its packaged failure page instead of the engine's black one, says what failed for
which address, and gets to the vault once the server is there.

    load_failure_test.py --kelvo build/kelvo --out DIR [--only NAME]

The page is read through a WebDriver session attached to the running app.
Without a display of its own the script restarts itself inside
`dbus-run-session -- xvfb-run`. Every wait is bounded; every app is stopped."""

import datetime
import hashlib
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import (App, Failure, Home, check, is_mapped, kelvo_windows, legal_version, scenario_main,  # noqa: E402
                 send_close_request, wait_until)
from webdriver_test import DRIVER, Driver, WebDriverError  # noqa: E402

TEST_SECONDS = 100  # per test, everything included
FAILURE_URL = "app://localhost/failure.html"
VAULT_TITLE = "Stand-in vault"
AGAIN = "Kelvo tries again by itself when the network comes back and when you open this window again."

# Everything the failure page shows, as the user sees it (hidden parts left out).
READ_PAGE = """
const shown = (e) => e && !e.closest("[hidden]");
const text = (id) => { const e = document.getElementById(id); return shown(e) ? e.innerText : null; };
return {
  url: location.href, title: document.title, headline: text("headline"), summary: text("summary"),
  address: text("address"), detail: text("detail"), again: text("again"),
  problems: shown(document.getElementById("problems"))
    ? [...document.querySelectorAll("#problems li")].map((li) => li.innerText) : null,
  facts: shown(document.getElementById("certificate"))
    ? Object.fromEntries([...document.querySelectorAll(".facts dt")].map((dt) => [dt.innerText, dt.nextElementSibling.innerText]))
    : null,
  trust: text("trust"),
  buttons: [...document.querySelectorAll("button")].filter(shown).map((b) => b.innerText),
};
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Vault:
    """A stand-in server on a given port: 200 with a titled page, or the status asked for."""

    def __init__(self, port, status=200, tls=None):
        self.requests = []
        self.connections = 0  # TLS handshakes begun included, whether or not they succeed
        vault = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                vault.requests.append(self.path)
                if status == 200:
                    body = ("<!doctype html><title>%s</title><h1>Stand-in vault</h1>" % VAULT_TITLE).encode()
                else:
                    body = b"<!doctype html><title>Down for maintenance</title><h1>Back soon</h1>"
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        context = None
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)

        class Server(ThreadingHTTPServer):
            allow_reuse_address = True

            def get_request(self):
                conn, address = self.socket.accept()
                vault.connections += 1
                if context is None:
                    return conn, address
                # The handshake runs in the connection's own thread, on its first read:
                # one that stalls or is refused holds up neither the next nor shutdown().
                conn.settimeout(30)
                return context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False), address

            def handle_error(self, request, client_address):
                if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError, TimeoutError)):
                    super().handle_error(request, client_address)

        self.httpd = Server(("127.0.0.1", port), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Silent:
    """Accepts connections and never answers; or, with `cut`, reads the request and
    closes the connection without a response."""

    def __init__(self, port, cut=False):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        self.held = []
        self.accepted = 0
        self.cut = cut
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            if self.cut:
                try:
                    conn.recv(65536)
                finally:
                    conn.close()
            else:
                self.held.append(conn)

    def stop(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


def make_certificate(folder, name, hosts, not_before, not_after):
    """A self-signed certificate for `hosts`, made now; gives (cert, key, facts)."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Home Lab"),
                         x509.NameAttribute(NameOID.COMMON_NAME, hosts[0])])
    certificate = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(not_before).not_valid_after(not_after)
                   .add_extension(x509.SubjectAlternativeName([x509.DNSName(h) for h in hosts]), critical=False)
                   .sign(key, hashes.SHA256()))
    cert_path = os.path.join(folder, name + ".crt")
    key_path = os.path.join(folder, name + ".key")
    with open(cert_path, "wb") as f:
        f.write(certificate.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    der = certificate.public_bytes(serialization.Encoding.DER)
    digest = hashlib.sha256(der).hexdigest().upper()
    facts = {"SHA-256 fingerprint": ":".join(digest[i:i + 2] for i in range(0, len(digest), 2)),
             "Valid from": not_before.strftime("%Y-%m-%dT%H:%M:%SZ"),
             "Valid until": not_after.strftime("%Y-%m-%dT%H:%M:%SZ")}
    return cert_path, key_path, facts


class Context:
    def __init__(self, kelvo, out, scratch, name):
        self.kelvo = kelvo
        self.out = out
        self.scratch = scratch
        self.name = name
        self.home = Home(os.path.join(scratch, "home"))
        self.apps = []
        self.servers = []
        self.drivers = []

    def launch(self, server_url, args=(), inspectable=True):
        self.home.write_settings(server_url, legal_version())
        # A name lookup that cannot reach a name server gives up within a second.
        app = App(self.kelvo, self.home, os.path.join(self.out, "app-failure-%s.log" % self.name), args,
                  {"RES_OPTIONS": "timeout:1 attempts:1"}, inspectable)
        self.apps.append(app)
        return app

    def serve(self, server):
        self.servers.append(server)
        return server

    def attach(self, app):
        driver = Driver(self.home.env(), os.path.join(self.out, "webdriver-failure-%s.log" % self.name),
                        target=app.inspector)
        self.drivers.append(driver)
        driver.start_session({}, timeout=20)
        return driver

    def close(self):
        for driver in self.drivers:
            driver.close()
        for app in self.apps:
            app.stop()
        for server in self.servers:
            server.stop()


def page(driver):
    return driver.command("POST", "/execute/sync", {"script": READ_PAGE, "args": []})


def title(driver):
    try:
        return driver.command("GET", "/title")
    except (WebDriverError, OSError):
        return None


def page_url(driver):
    try:
        return driver.command("GET", "/url")
    except (WebDriverError, OSError):
        return None


def marked(driver):
    """Whether the document is still the one marked with window.kelvoTestBefore."""
    try:
        return driver.command("POST", "/execute/sync", {"script": "return window.kelvoTestBefore === true",
                                                        "args": []}) is not False
    except (WebDriverError, OSError):
        return True


def failure_page(driver, headline, timeout=75):
    """Waits for the failure page to say `headline`; gives what it shows."""
    shown = wait_until(lambda: title(driver) == headline, timeout, 0.25)
    seen = page(driver)
    check(shown and seen["url"] == FAILURE_URL, "not the failure page for %r: %r" % (headline, seen))
    return seen


def expect_texts(seen, expected):
    for key, value in expected.items():
        check(seen[key] == value, "%s is %r, not %r" % (key, seen[key], value))


def common_texts(url, headline):
    return {"title": headline, "headline": headline, "address": url, "again": AGAIN,
            "buttons": ["Change server…", "Try again"]}


def test_refused_then_try_again_opens_the_vault(ctx):
    port = free_port()
    url = "http://127.0.0.1:%d/" % port
    app = ctx.launch(url)
    check(app.window(), "no window titled Kelvo")
    driver = ctx.attach(app)
    seen = failure_page(driver, "The server did not answer")
    expect_texts(seen, common_texts(url, "The server did not answer"))
    expect_texts(seen, {"summary": "Kelvo could not reach the server at 127.0.0.1. It may be stopped or restarting, "
                                   "or something between you and it may be blocking the connection.",
                        "problems": None, "facts": None, "trust": None})
    check(seen["detail"].startswith("Details: ") and "refused" in seen["detail"].lower(), "detail %r" % seen["detail"])
    vault = ctx.serve(Vault(port))
    driver.click("#retry")
    check(wait_until(lambda: title(driver) == VAULT_TITLE, 15, 0.25), "Try again did not open the vault: %r" % title(driver))
    check(driver.command("GET", "/url") == url and vault.requests == ["/"], "the vault was loaded as %r, %r" % (
        driver.command("GET", "/url"), vault.requests))
    check(app.alive(), "the app ended")


def test_hidden_start_retries_when_the_window_is_shown(ctx):
    port = free_port()
    url = "http://127.0.0.1:%d/" % port
    app = ctx.launch(url, ["--hidden"])
    window = app.window()
    check(window, "no window titled Kelvo")
    driver = ctx.attach(app)
    failure_page(driver, "The server did not answer")
    vault = ctx.serve(Vault(port))
    # Nothing may happen here: a bounded look, long enough for a retry that the server
    # coming up would set off (the vault answers within milliseconds).
    time.sleep(1)
    check(vault.connections == 0, "the app tried again before the window was shown: %r" % vault.requests)
    # A second launch shows the running app's window.
    second = App(ctx.kelvo, ctx.home, os.path.join(ctx.out, "app-failure-%s-second.log" % ctx.name))
    ctx.apps.append(second)
    check(second.wait_exit(75) == 0, "the second launch did not hand over")
    check(wait_until(lambda: title(driver) == VAULT_TITLE, 15, 0.25), "showing the window did not retry: %r" % title(driver))
    # Closing and showing again on a vault that loaded does not reload it: the document
    # is marked, and the one shown again must still carry the mark.
    driver.command("POST", "/execute/sync", {"script": "window.kelvoTestBefore = true", "args": []})
    send_close_request(window)
    check(wait_until(lambda: not is_mapped(window), 75), "closing did not hide the window")
    third = App(ctx.kelvo, ctx.home, os.path.join(ctx.out, "app-failure-%s-third.log" % ctx.name))
    ctx.apps.append(third)
    check(third.wait_exit(75) == 0, "the third launch did not hand over")
    check(wait_until(lambda: is_mapped(window), 75), "the third launch did not show the window")
    # A reload would start as the window is shown; a bounded look for one.
    time.sleep(1)
    check(vault.requests == ["/"] and marked(driver) and title(driver) == VAULT_TITLE,
          "the vault was loaded %r, the page %r" % (vault.requests, title(driver)))


def test_unknown_host(ctx):
    url = "https://vault.kelvo-e2e.invalid/"
    app = ctx.launch(url)
    check(app.window(), "no window titled Kelvo")
    started = time.monotonic()
    driver = ctx.attach(app)
    seen = failure_page(driver, "The address does not exist")
    expect_texts(seen, common_texts(url, "The address does not exist"))
    expect_texts(seen, {"summary": "No server named vault.kelvo-e2e.invalid could be found. Check the server "
                                   "address for typing mistakes, or change it.", "facts": None, "trust": None})
    print("unknown host: the failure page within %.1f s of attaching" % (time.monotonic() - started))


def certificate_case(ctx, hosts, url_host, not_before, not_after, problems):
    cert, key, facts = make_certificate(ctx.scratch, "server", hosts, not_before, not_after)
    port = free_port()
    vault = ctx.serve(Vault(port, tls=(cert, key)))
    url = "https://%s:%d/" % (url_host, port)
    app = ctx.launch(url)
    check(app.window(), "no window titled Kelvo")
    driver = ctx.attach(app)
    headline = "The server's certificate is not trusted"
    seen = failure_page(driver, headline)
    expect_texts(seen, dict(common_texts(url, headline),
                            buttons=["Change server…", "Use my certificate authority…", "Try again"]))
    expect_texts(seen, {"summary": "Kelvo did not open %s because the certificate it presented could not be trusted."
                                   % url_host, "problems": problems})
    subject = seen["facts"].get("Subject", "")
    check("CN=%s" % hosts[0] in subject and "O=Home Lab" in subject, "subject %r" % subject)
    check(seen["facts"].get("Issuer") == subject, "a self-signed certificate's issuer is %r" % seen["facts"])
    for name, value in facts.items():
        check(seen["facts"].get(name) == value, "%s is %r, not %r" % (name, seen["facts"].get(name), value))
    check("/usr/local/share/ca-certificates/" in seen["trust"] and "sudo update-ca-certificates" in seen["trust"],
          "no way to trust a private authority: %r" % seen["trust"])
    check("continue" not in " ".join(seen["buttons"]).lower(), "a way past the check: %r" % seen["buttons"])
    # Try again checks the certificate again; no request ever reaches the server. The
    # page is marked so that the failure page shown again is told from the one clicked.
    connections = vault.connections
    driver.command("POST", "/execute/sync", {"script": "window.kelvoTestBefore = true", "args": []})
    driver.click("#retry")
    check(wait_until(lambda: vault.connections > connections, 30), "Try again did not connect again")
    check(wait_until(lambda: title(driver) == headline and not marked(driver), 75, 0.25),
          "Try again did not show the failure page again: the title %r at %r, %d connections" % (
              title(driver), page_url(driver), vault.connections))
    failure_page(driver, headline)
    check(vault.requests == [], "the untrusted server was sent %r" % vault.requests)


def test_self_signed_certificate(ctx):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    certificate_case(ctx, ["localhost"], "localhost", now - datetime.timedelta(hours=1), now + datetime.timedelta(days=30),
                     ["Unknown issuer: it was not issued by an authority this computer trusts (a self-signed "
                      "certificate, for example)."])


def test_expired_certificate_for_another_host(ctx):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    certificate_case(ctx, ["vault.example.com"], "localhost", now - datetime.timedelta(days=60),
                     now - datetime.timedelta(days=30),
                     ["Unknown issuer: it was not issued by an authority this computer trusts (a self-signed "
                      "certificate, for example).", "Wrong host: it was issued for a different address.",
                      "Expired: its validity period is over."])


def test_server_that_never_answers_times_out(ctx):
    port = free_port()
    silent = ctx.serve(Silent(port))
    url = "http://127.0.0.1:%d/" % port
    started = time.monotonic()
    app = ctx.launch(url)
    check(app.window(), "no window titled Kelvo")
    driver = ctx.attach(app)
    check(wait_until(lambda: silent.accepted > 0, 10), "the app never connected")
    seen = failure_page(driver, "The server did not answer", timeout=50)
    elapsed = time.monotonic() - started
    print("timeout: the failure page %.1f s after the start" % elapsed)
    check(elapsed >= 29, "the load failed after only %.1f s" % elapsed)
    expect_texts(seen, common_texts(url, "The server did not answer"))
    expect_texts(seen, {"detail": "Details: The server accepted the connection but sent nothing"})


def test_connection_cut_before_the_page_came(ctx):
    port = free_port()
    ctx.serve(Silent(port, cut=True))
    url = "http://127.0.0.1:%d/" % port
    app = ctx.launch(url)
    check(app.window(), "no window titled Kelvo")
    driver = ctx.attach(app)
    seen = failure_page(driver, "The server did not answer")
    expect_texts(seen, common_texts(url, "The server did not answer"))
    print("cut: %s" % seen["detail"])


def test_an_http_error_status_stays_the_servers_page(ctx):
    port = free_port()
    ctx.serve(Vault(port, status=500))
    app = ctx.launch("http://127.0.0.1:%d/" % port)
    check(app.window(), "no window titled Kelvo")
    driver = ctx.attach(app)
    check(wait_until(lambda: title(driver) == "Down for maintenance", 15, 0.25), "the window shows %r" % title(driver))
    check(wait_until(lambda: driver.command("POST", "/execute/sync", {
        "script": "return document.readyState", "args": []}) == "complete", 30, 0.25), "the page never finished loading")
    # The load has finished, so the app has seen its status; a bounded look for a
    # failure page that must not replace it.
    time.sleep(1)
    check(title(driver) == "Down for maintenance", "the server's page was replaced: %r" % title(driver))


def test_change_server_opens_the_wizard(ctx):
    url = "http://127.0.0.1:%d/" % free_port()
    app = ctx.launch(url)
    check(app.window(), "no window titled Kelvo")
    driver = ctx.attach(app)
    failure_page(driver, "The server did not answer")
    driver.click("#change")
    check(wait_until(lambda: title(driver) == "Set up Kelvo", 15, 0.25), "the wizard did not open: %r" % title(driver))
    check(driver.command("GET", "/url") == "app://localhost/index.html", "at %r" % driver.command("GET", "/url"))


TESTS = {name[len("test_"):]: body for name, body in globals().items() if name.startswith("test_")}


def main():
    return scenario_main(__file__, TESTS, Context, ("xdotool", "xprop", DRIVER), TEST_SECONDS, "kelvo-failure-")


if __name__ == "__main__":
    sys.exit(main())
