#!/usr/bin/env python3
"""End-to-end tests of a server behind mutual TLS: a real nginx that demands a client
certificate in front of the stand-in vault, a real software token (SoftHSM2)
registered with p11-kit through a module file the test owns, and a PKCS#12 file.

    client_certificate_test.py --kelvo build/kelvo --out DIR [--only NAME]

openssl makes the client authority and certificates; the server's authority is
trusted through Kelvo's own per-server authority record. The prompt is read from the
app's standard error (--automation) and answered with the keyboard through xdotool;
the page is read through a WebDriver session."""

import glob
import json
import os
import stat
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from authority_test import Authority, open_path  # noqa: E402
from e2e import App, check, is_mapped, kelvo_windows, legal_version, run_tool, scenario_main, wait_until  # noqa: E402
from load_failure_test import VAULT_TITLE, Context, Vault, failure_page, free_port, page, title  # noqa: E402
from proxy_test import Nginx  # noqa: E402
from webdriver_test import DRIVER  # noqa: E402

TEST_SECONDS = 150
PROMPT = "Kelvo: client certificate prompt: "
CHOICE = "Kelvo: client certificate choice "
FILE_CHOICE = "Choose a certificate file…"
DECLINED = "The server asks for a certificate"
DIALOG = "Choose a Certificate"
PIN = "2468"
PASSPHRASE = "correct horse"
TOKEN = "Kelvo Test Token"
SOFTHSM = (glob.glob("/usr/lib/*/softhsm/libsofthsm2.so") + ["/usr/lib/softhsm/libsofthsm2.so"])[0]


def openssl(*args):
    done = subprocess.run(["openssl", *args], capture_output=True, text=True, timeout=60)
    check(done.returncode == 0, "openssl %s: %s" % (" ".join(args[:2]), done.stderr))


class ClientAuthority:
    """The authority nginx trusts for clients, and a client certificate it issued."""

    def __init__(self, folder):
        self.folder = folder
        self.ca_key, self.ca = os.path.join(folder, "client-ca.key"), os.path.join(folder, "client-ca.pem")
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "30",
                "-subj", "/O=Home Lab/CN=Home Lab Devices", "-keyout", self.ca_key, "-out", self.ca)
        self.key, self.cert = self.issue("client", "Kelvo Tester")

    def issue(self, name, common_name):
        key, csr, cert = (os.path.join(self.folder, name + ext) for ext in (".key", ".csr", ".pem"))
        ext = os.path.join(self.folder, name + ".ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=clientAuth\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
                "/O=Home Lab/CN=%s" % common_name, "-keyout", key, "-out", csr)
        openssl("x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self.ca_key, "-CAcreateserial", "-days", "10",
                "-extfile", ext, "-out", cert)
        return key, cert

    def pkcs12(self, passphrase):
        path = os.path.join(self.folder, "kelvo tester.p12")
        openssl("pkcs12", "-export", "-inkey", self.key, "-in", self.cert, "-name", "Kelvo Tester",
                "-passout", "pass:" + passphrase, "-out", path)
        return path


class Token:
    """A SoftHSM2 token in the test's folder holding the client's key and certificate,
    registered with p11-kit for the test's HOME only."""

    def __init__(self, ctx, client):
        self.conf = os.path.join(ctx.scratch, "softhsm2.conf")
        tokens = os.path.join(ctx.scratch, "tokens")
        os.makedirs(tokens, exist_ok=True)
        with open(self.conf, "w") as f:
            f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n" % tokens)
        modules = os.path.join(ctx.home.config, "pkcs11", "modules")
        os.makedirs(modules, exist_ok=True)
        # Named like the system's own file, which it replaces for this HOME.
        with open(os.path.join(modules, "softhsm2.module"), "w") as f:
            f.write("module: %s\n" % SOFTHSM)
        self.env = ctx.home.env({"SOFTHSM2_CONF": self.conf})
        self.tool("softhsm2-util", "--init-token", "--free", "--label", TOKEN, "--pin", PIN, "--so-pin", "13579")
        uri = "pkcs11:token=" + TOKEN.replace(" ", "%20")
        for what in (["--load-privkey", client.key, "--mark-private"], ["--load-certificate", client.cert]):
            self.tool("p11tool", "--provider", SOFTHSM, "--login", "--write", "--label", "kelvo-tester", "--id", "01",
                      *what, uri, extra={"GNUTLS_PIN": PIN})

    def tool(self, *args, extra=None):
        env = dict(self.env, **(extra or {}))
        done = subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=60)
        check(done.returncode == 0, "%s: %s %s" % (args[0], done.stdout, done.stderr))


class Lab:
    """nginx demanding a client certificate (TLS from the home authority) in front of
    the stand-in vault, and the home authority trusted in Kelvo for localhost."""

    def __init__(self, ctx, token=True, vault_page=None):
        self.ctx = ctx
        self.client = ClientAuthority(ctx.scratch)
        self.token = Token(ctx, self.client) if token else None
        self.home_ca = Authority(ctx.scratch, "Home Lab CA")
        upstream = free_port()
        self.vault = ctx.serve(vault_page(upstream) if vault_page else Vault(upstream))
        self.port = ctx.serve(Nginx(ctx.scratch, upstream, tls=self.home_ca.issue("server", ["localhost"]),
                                    client_ca=self.client.ca)).port
        self.url = "https://localhost:%d/" % self.port
        self.origin = "https://localhost:%d" % self.port
        settings = os.path.dirname(ctx.home.settings_file)
        os.makedirs(settings, exist_ok=True)
        with open(self.home_ca.pem_path) as f:
            pem = f.read()
        with open(os.path.join(settings, "server-authority.json"), "w") as f:
            json.dump({"origin": self.origin, "subject": "CN=Home Lab CA,O=Home Lab", "sha256": self.home_ca.sha256,
                       "pem": pem}, f)

    def launch(self, extra=None):
        self.ctx.home.write_settings(self.url, legal_version())
        env = dict({"RES_OPTIONS": "timeout:1 attempts:1"}, **(extra or {}))
        if self.token:
            env["SOFTHSM2_CONF"] = self.token.conf
        app = App(self.ctx.kelvo, self.ctx.home,
                  os.path.join(self.ctx.out, "app-mtls-%s.log" % self.ctx.name), (), env, True)
        self.ctx.apps.append(app)
        check(app.window(), "no window titled Kelvo")
        return Session(app, self.ctx.attach(app))

    @property
    def record(self):
        return os.path.join(os.path.dirname(self.ctx.home.settings_file), "client-certificate.json")


class OtherHost:
    """Another host (127.0.0.1 where the server is localhost) that asks every
    connection for a certificate and notes whether one came."""

    def __init__(self, folder, client_ca, cert_key):
        import ssl
        import threading
        from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
        self.port = free_port()
        self.certificates = []
        host = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                host.certificates.append(self.connection.getpeercert())
                body = b"GIF89a\x01\x00\x01\x00\x00\x00\x00;"
                self.send_response(200)
                self.send_header("Content-Type", "image/gif")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*cert_key)
        context.load_verify_locations(client_ca)
        context.verify_mode = ssl.CERT_OPTIONAL
        self.httpd = ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class ImageVault(Vault):
    """The stand-in vault whose page shows an image from `image_url`. An image, as
    Kelvo's window never lets a frame of another origin load at all."""

    def __init__(self, port, image_url):
        super().__init__(port)
        page = ("<!doctype html><title>%s</title><h1>Stand-in vault</h1><img alt=\"\" src=\"%s\">"
                % (VAULT_TITLE, image_url)).encode()
        handler = self.httpd.RequestHandlerClass
        vault = self

        def do_GET(self):
            vault.requests.append(self.path)
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
        handler.do_GET = do_GET


class Session:
    def __init__(self, app, driver):
        self.app = app
        self.driver = driver
        self.seen = 0  # prompt lines already waited for
        self.answer = None  # (prompts shown when answered, how to answer again)

    def lines(self, prefix="Kelvo: client certificate"):
        with open(self.app.log_path, "rb") as f:
            f.seek(self.app.log_start)
            text = f.read().decode("utf-8", "replace")
        return [line for line in text.splitlines() if line.startswith(prefix)]

    def choices(self, timeout=20):
        """The prompt's choices once all are written: the file choice always comes last."""
        def written():
            lines = self.lines(CHOICE)
            return lines if lines and lines[-1].endswith(FILE_CHOICE) else None
        return wait_until(written, timeout, 0.1) or self.lines(CHOICE)

    def prompts(self):
        return [line[len(PROMPT):] for line in self.lines(PROMPT)]

    def showing(self):
        """Whether a prompt is up: the last prompt shown was not closed since."""
        events = self.lines("Kelvo: client certificate prompt")
        return bool(events) and events[-1].startswith(PROMPT)

    def prompt(self, starts, timeout=60):
        """Waits for a prompt after those already seen whose title starts with `starts`.
        The engine may give up on the request a prompt answers and ask again with the
        same prompt: an answer given in between is given again."""
        def find():
            shown = self.prompts()
            for i in range(self.seen, len(shown)):
                if shown[i].startswith(starts):
                    return i + 1
            self.answer_again_if_asked_again()
            return None
        found = wait_until(find, timeout, 0.2)
        check(found, "no prompt %r; shown: %r" % (starts, self.prompts()))
        self.seen = found
        self.answer = None
        return self.prompts()[found - 1]

    def answer_again_if_asked_again(self):
        """The prompt last answered came back (the engine asked again): the same answer."""
        shown = self.prompts()
        if self.answer and len(shown) > self.answer[0] and shown[-1] == shown[self.answer[0] - 1] and self.showing():
            self.answer[1]()

    def keys(self, *keys):
        # The server asks during the first load, which can come before the window is
        # first shown; keys reach only a shown one, and a prompt only while it is up.
        window = wait_until(lambda: next((w for w in kelvo_windows() if is_mapped(w)), None), 75)
        check(window, "no Kelvo window shown to type into")
        check(wait_until(self.showing, 60), "no prompt up to answer: %r" % self.lines())
        self.answer = (len(self.prompts()), lambda: self.keys(*keys))
        run_tool("xdotool", "windowfocus", "--sync", window)
        for key in keys:
            run_tool("xdotool", "key", "--clearmodifiers", key)
            time.sleep(0.2)

    def type(self, text):
        self.keys()
        self.answer = (len(self.prompts()), lambda: self.type(text))
        run_tool("xdotool", "type", "--delay", "40", text)
        time.sleep(0.3)
        run_tool("xdotool", "key", "Return")

    def vault(self, timeout=60):
        check(wait_until(lambda: title(self.driver) == VAULT_TITLE, timeout, 0.25),
              "the vault did not open: %r; prompts %r" % (title(self.driver), self.prompts()))


def choose_file(s, path):
    """The file chooser that the prompt's file choice opened: `path` typed into it. A
    prompt asked again instead is answered again."""
    def opened():
        s.answer_again_if_asked_again()
        return next((w for w in run_tool("xdotool", "search", "--name", "^%s$" % DIALOG).stdout.split()
                     if is_mapped(w)), None)
    window = wait_until(opened, 60)
    check(window, "no %r dialog" % DIALOG)
    open_path(window, DIALOG, path)


def choose_token_certificate(s):
    shown = s.prompt("Choose a certificate for localhost")
    choices = s.choices()
    check(any("CN=Kelvo Tester" in c and "issued by" in c and "Home Lab Devices" in c and "on %s" % TOKEN in c
              for c in choices), "the token's certificate is not offered: %r" % choices)
    check(choices[-1].endswith(FILE_CHOICE), "no file choice: %r" % choices)
    print("prompt: %s" % shown)
    for line in choices:
        print("  %s" % line)
    s.keys("Return")  # the first choice has the focus


CLICK_LATER = "const target = document.querySelector(arguments[0]); setTimeout(() => target.click(), 0);"


def read_record(lab):
    with open(lab.record) as f:
        return json.load(f)


def test_token_certificate_and_pin_then_the_next_start_asks_only_the_pin(ctx):
    lab = Lab(ctx)
    s = lab.launch()
    choose_token_certificate(s)
    shown = s.prompt("Enter the PIN of %s" % TOKEN)
    print("prompt: %s" % shown)
    s.type(PIN)
    s.vault()
    check(lab.vault.requests == ["/"], "the vault was asked %r" % lab.vault.requests)
    check(stat.S_IMODE(os.stat(lab.record).st_mode) == 0o600, "the record's mode is %o" % os.stat(lab.record).st_mode)
    kept = read_record(lab)
    check(kept["origin"] == lab.origin and kept["source"] == "token" and kept["location"].startswith("pkcs11:")
          and "Kelvo%20Test%20Token" in kept["location"], "the record holds %r" % kept)
    with open(lab.record) as f:
        check(PIN not in f.read(), "the PIN is in the record")
    check(not any(PIN in line for line in s.lines("Kelvo")), "the PIN is in the log")
    s.app.stop()
    again = lab.launch()
    shown = again.prompt("Enter the PIN of %s" % TOKEN)
    again.type(PIN)
    again.vault()
    check(not any(p.startswith("Choose a certificate") for p in again.prompts()),
          "the next start asked for the certificate again: %r" % again.prompts())
    # What the remembered certificate cost Kelvo itself on this start, and each
    # connection after it (bench/app/client_certificate.py gathers these).
    for line in again.lines("Kelvo: client certificate cost: "):
        print(line)
    check(again.lines("Kelvo: client certificate cost: remembered "), "the remembered certificate was not used")


def test_wrong_pin_says_so_and_the_right_one_opens_the_vault(ctx):
    lab = Lab(ctx)
    s = lab.launch()
    choose_token_certificate(s)
    s.prompt("Enter the PIN of %s" % TOKEN)
    s.type("0000")
    shown = s.prompt("Enter the PIN of %s" % TOKEN)
    print("after a wrong PIN: %s" % shown)
    # SoftHSM2 marks its PIN count low after a failure, but only a process that loads
    # it afresh sees that, so the prompt may say only that the PIN was wrong.
    check(shown.endswith("| Wrong PIN. Try again.") or "attempts left" in shown,
          "the second prompt does not say the PIN was wrong: %r" % shown)
    s.type(PIN)
    s.vault()


def test_pkcs12_file_with_its_passphrase(ctx):
    lab = Lab(ctx, token=False)
    p12 = lab.client.pkcs12(PASSPHRASE)
    s = lab.launch()
    s.prompt("Choose a certificate for localhost")
    choices = s.choices()
    check(choices[-1].endswith(FILE_CHOICE), "no file choice: %r" % choices)
    s.keys("Return")  # the only choice
    choose_file(s, p12)
    shown = s.prompt("Enter the passphrase of kelvo tester.p12")
    print("prompt: %s" % shown)
    s.type("wrong passphrase")
    shown = s.prompt("Enter the passphrase of kelvo tester.p12")
    check("Wrong passphrase." in shown, "no word of the wrong passphrase: %r" % shown)
    print("after a wrong passphrase: %s" % shown)
    s.type(PASSPHRASE)
    s.vault()
    kept = read_record(lab)
    check(kept["source"] == "file" and kept["location"] == p12, "the record holds %r" % kept)
    with open(lab.record) as f:
        check(PASSPHRASE not in f.read(), "the passphrase is in the record")
    check(not any(PASSPHRASE in line for line in s.lines("")), "the passphrase is in the log")


def test_cancel_shows_the_failure_page_and_choose_certificate_there_works(ctx):
    lab = Lab(ctx)
    s = lab.launch()
    s.prompt("Choose a certificate for localhost")
    s.keys("Escape")
    seen = failure_page(s.driver, DECLINED)
    print("failure page: %s | %s | %s" % (seen["headline"], seen["summary"], seen["buttons"]))
    check(seen["buttons"] == ["Change server…", "Choose certificate…", "Try again"], "buttons %r" % seen["buttons"])
    check(seen["again"] is None, "the page promises to try again by itself: %r" % seen["again"])
    check(lab.vault.requests == [], "the vault was reached without a certificate: %r" % lab.vault.requests)
    # Clicked from the page itself: WebDriver's own click would wait for a load that
    # waits for the prompt.
    s.driver.command("POST", "/execute/sync", {"script": CLICK_LATER, "args": ["#choose-certificate"]})
    choose_token_certificate(s)
    s.prompt("Enter the PIN of %s" % TOKEN)
    s.type(PIN)
    s.vault()


def test_an_image_from_another_host_gets_no_certificate(ctx):
    holder = {}

    def vault_page(upstream):
        other = ctx.serve(OtherHost(ctx.scratch, holder["client_ca"], holder["cert_key"]))
        holder["other"] = other
        return ImageVault(upstream, "https://127.0.0.1:%d/" % other.port)

    # The lab's client authority, made before the vault: the other host asks for its certificates too.
    holder["client_ca"] = os.path.join(ctx.scratch, "client-ca.pem")
    other_ca = Authority(ctx.scratch, "Other CA")
    holder["cert_key"] = other_ca.issue("other", ["127.0.0.1"])
    lab = Lab(ctx, vault_page=vault_page)
    # The other host's own certificate allowed for it, as a public site's would be
    # trusted: otherwise its handshake ends before it can ask for anything.
    s = lab.launch({"KELVO_TEST_ALLOWED_CERTIFICATE": "127.0.0.1=" + holder["cert_key"][0]})
    choose_token_certificate(s)
    s.prompt("Enter the PIN of %s" % TOKEN)
    s.type(PIN)
    s.vault()
    refused = "Kelvo: client certificate refused to 127.0.0.1"
    check(wait_until(lambda: refused in s.lines(), 30, 0.2), "the other host was not refused: %r" % s.lines())
    other = holder["other"]
    check(all(not c for c in other.certificates), "the other host got a certificate: %r" % other.certificates)
    print("%s; the other host saw %d requests, none with a certificate" % (refused, len(other.certificates)))
    check(not any(p.startswith("Choose a certificate") for p in s.prompts()[1:]), "the other host brought up the prompt")


def test_choosing_another_server_forgets_the_certificate(ctx):
    lab = Lab(ctx)
    s = lab.launch()
    choose_token_certificate(s)
    s.prompt("Enter the PIN of %s" % TOKEN)
    s.type(PIN)
    s.vault()
    check(os.path.exists(lab.record), "nothing remembered")
    s.app.stop()
    # Another address in settings.json is no choice of the user's: the record stays.
    other = ctx.serve(Vault(free_port()))
    app = ctx.launch("http://127.0.0.1:%d/" % free_port())
    check(app.window(), "no window titled Kelvo")
    driver = ctx.attach(app)
    failure_page(driver, "The server did not answer")
    check(os.path.exists(lab.record), "a start on another address forgot the certificate")
    driver.click("#change")
    check(wait_until(lambda: title(driver) == "Set up Kelvo", 30, 0.25), "no wizard: %r" % title(driver))
    answer = driver.command("POST", "/execute/async", {"script": """
        const done = arguments[arguments.length - 1];
        window.kelvo.invoke("finish_setup", {serverUrl: arguments[0], openAtLogin: false, acceptedVersion: arguments[1]})
          .then(() => done("ok"), (e) => done(String(e)));""",
        "args": ["http://127.0.0.1:%d/" % other.httpd.server_address[1], legal_version()]})
    check(answer == "ok", "finish_setup answered %r" % answer)
    check(wait_until(lambda: title(driver) == VAULT_TITLE, 30, 0.25), "the other server did not open: %r" % title(driver))
    check(not os.path.exists(lab.record), "the certificate of the old server was kept")


TESTS = {name[len("test_"):]: body for name, body in globals().items() if name.startswith("test_")}


def main():
    return scenario_main(__file__, TESTS, Context, ("xdotool", "xprop", "openssl", "softhsm2-util", "p11tool",
                                                    DRIVER), TEST_SECONDS, "kelvo-mtls-")


if __name__ == "__main__":
    sys.exit(main())
