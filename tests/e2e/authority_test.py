#!/usr/bin/env python3
"""End-to-end tests of a certificate authority of the user's own, trusted by Kelvo
alone and only for the stored server: picked on the certificate failure page through
the open dialog, confirmed by its fingerprint, kept across starts, and forgotten.

    authority_test.py --kelvo build/kelvo --out DIR [--only NAME]

The authority and the server certificates are made by the test; the page is read
through a WebDriver session and the native dialog answered with xdotool."""

import datetime
import hashlib
import json
import os
import stat
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import check, legal_version, run_tool, scenario_main, wait_until  # noqa: E402
from load_failure_test import VAULT_TITLE, Context, Vault, failure_page, free_port, title  # noqa: E402
from vault_test import dialog, no_dialog  # noqa: E402
from webdriver_test import DRIVER  # noqa: E402

TEST_SECONDS = 120
UNTRUSTED = "The server's certificate is not trusted"
DIALOG = "Choose Certificate Authority"

READ_AUTHORITY = """
const shown = (e) => e && !e.closest("[hidden]");
const text = (id) => { const e = document.getElementById(id); return shown(e) ? e.innerText : null; };
return {confirm: text("confirm-heading"), confirmText: text("confirm-text"), subject: text("picked-subject"),
        fingerprint: text("picked-fingerprint"), stored: text("authority-text"),
        storedSubject: text("authority-subject"), storedFingerprint: text("authority-fingerprint"),
        // null while another document (the page loading again) is shown
        error: document.getElementById("authority-error")?.innerText ?? null,
        buttons: [...document.querySelectorAll("button")].filter(shown).map((b) => b.innerText)};
"""


def now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def fingerprint(der):
    digest = hashlib.sha256(der).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


class Authority:
    """A certificate authority made by the test, writing its certificate as PEM and DER."""

    def __init__(self, folder, name):
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec
        from cryptography.x509.oid import NameOID

        self.folder = folder
        self.name = name
        self.key = ec.generate_private_key(ec.SECP256R1())
        self.subject = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Home Lab"),
                                  x509.NameAttribute(NameOID.COMMON_NAME, name)])
        self.certificate = (x509.CertificateBuilder().subject_name(self.subject).issuer_name(self.subject)
                            .public_key(self.key.public_key()).serial_number(x509.random_serial_number())
                            .not_valid_before(now() - datetime.timedelta(days=1))
                            .not_valid_after(now() + datetime.timedelta(days=365))
                            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                                           critical=True)
                            .sign(self.key, hashes.SHA256()))
        self.der = self.certificate.public_bytes(serialization.Encoding.DER)
        self.sha256 = fingerprint(self.der)
        self.pem_path = os.path.join(folder, name + ".pem")
        self.der_path = os.path.join(folder, name + ".der")
        with open(self.pem_path, "wb") as f:
            f.write(self.certificate.public_bytes(serialization.Encoding.PEM))
        with open(self.der_path, "wb") as f:
            f.write(self.der)

    def issue(self, name, hosts):
        """A server certificate for `hosts`; gives (cert, key) paths."""
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec
        from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
        import ipaddress

        key = ec.generate_private_key(ec.SECP256R1())
        names = []
        for host in hosts:
            try:
                names.append(x509.IPAddress(ipaddress.ip_address(host)))
            except ValueError:
                names.append(x509.DNSName(host))
        certificate = (x509.CertificateBuilder()
                       .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, hosts[0])]))
                       .issuer_name(self.subject).public_key(key.public_key())
                       .serial_number(x509.random_serial_number())
                       .not_valid_before(now() - datetime.timedelta(hours=1))
                       .not_valid_after(now() + datetime.timedelta(days=30))
                       .add_extension(x509.SubjectAlternativeName(names), critical=False)
                       .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
                       .sign(self.key, hashes.SHA256()))
        cert_path = os.path.join(self.folder, name + ".crt")
        key_path = os.path.join(self.folder, name + ".key")
        with open(cert_path, "wb") as f:
            f.write(certificate.public_bytes(serialization.Encoding.PEM))
        with open(key_path, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        return cert_path, key_path


def authority_file(ctx):
    return os.path.join(os.path.dirname(ctx.home.settings_file), "server-authority.json")


def read_authority(driver):
    return driver.command("POST", "/execute/sync", {"script": READ_AUTHORITY, "args": []})


def pick(ctx, driver, path):
    """Use my certificate authority… and the file typed into the open dialog."""
    driver.click("#use-authority")
    open_path(dialog(DIALOG), DIALOG, path)


def open_path(window, title, path):
    """Types `path` into the open dialog's location entry and opens it."""
    run_tool("xdotool", "windowfocus", "--sync", window)
    run_tool("xdotool", "key", "ctrl+l")
    time.sleep(0.5)
    run_tool("xdotool", "type", "--delay", "15", path)
    time.sleep(1)  # the entry completes as it is typed
    # A Return the entry's completion list takes leaves the dialog open: once more.
    for _ in range(3):
        run_tool("xdotool", "key", "Return")
        if wait_until(lambda: no_dialog(title), 3):
            return
    check(False, "the open dialog stayed after the path was typed")


def trust_through_the_page(ctx, driver, authority, path, host):
    pick(ctx, driver, path)
    check(wait_until(lambda: read_authority(driver)["confirm"] is not None, 10, 0.2),
          "no confirmation: %r" % read_authority(driver))
    seen = read_authority(driver)
    check(seen["confirm"] == "Trust this certificate authority for %s?" % host, "heading %r" % seen["confirm"])
    check(seen["fingerprint"] == authority.sha256, "the page shows %r, not %r" % (seen["fingerprint"], authority.sha256))
    check("CN=%s" % authority.name in seen["subject"] and "O=Home Lab" in seen["subject"], "subject %r" % seen)
    print("confirmation: %s | %s | %s" % (seen["confirm"], seen["confirmText"], seen["buttons"]))
    driver.click("#confirm-trust")


def start_untrusted(ctx, cert_key, host="localhost"):
    port = free_port()
    vault = ctx.serve(Vault(port, tls=cert_key))
    url = "https://%s:%d/" % (host, port)
    app = ctx.launch(url)
    check(app.window(), "no window titled Kelvo")
    driver = ctx.attach(app)
    failure_page(driver, UNTRUSTED)
    return port, vault, url, app, driver


def test_authority_trusted_after_confirming_its_fingerprint_and_kept_across_starts(ctx):
    home_ca = Authority(ctx.scratch, "Home Lab CA")
    port, vault, url, app, driver = start_untrusted(ctx, home_ca.issue("server", ["localhost"]))
    check(vault.requests == [], "the untrusted server was sent %r" % vault.requests)
    # The DER form of the authority's certificate.
    trust_through_the_page(ctx, driver, home_ca, home_ca.der_path, "localhost")
    check(wait_until(lambda: title(driver) == VAULT_TITLE, 15, 0.25), "the vault did not open: %r" % title(driver))
    record = authority_file(ctx)
    check(stat.S_IMODE(os.stat(record).st_mode) == 0o600, "the record's mode is %o" % os.stat(record).st_mode)
    with open(record) as f:
        kept = json.load(f)
    check(kept["origin"] == "https://localhost:%d" % port and kept["sha256"] == home_ca.sha256,
          "the record holds %r" % kept)
    app.stop()
    # A later start, with a renewed server certificate from the same authority: no question.
    vault.stop()
    ctx.servers.remove(vault)
    renewed = ctx.serve(Vault(port, tls=home_ca.issue("renewed", ["localhost"])))
    again = ctx.launch(url)
    check(again.window(), "no window titled Kelvo")
    driver = ctx.attach(again)
    check(wait_until(lambda: title(driver) == VAULT_TITLE, 20, 0.25), "the renewed certificate was refused: %r" % title(driver))
    check(renewed.requests == ["/"], "the vault was asked %r" % renewed.requests)


def test_other_authorities_and_other_hosts_stay_refused_and_removing_forgets(ctx):
    home_ca = Authority(ctx.scratch, "Home Lab CA")
    port, vault, url, app, driver = start_untrusted(ctx, home_ca.issue("server", ["localhost"]))
    trust_through_the_page(ctx, driver, home_ca, home_ca.pem_path, "localhost")
    check(wait_until(lambda: title(driver) == VAULT_TITLE, 15, 0.25), "the vault did not open: %r" % title(driver))
    app.stop()
    vault.stop()
    ctx.servers.remove(vault)
    cases = [("another authority's certificate", Authority(ctx.scratch, "Other CA").issue("other", ["localhost"])),
             ("the same authority's certificate for another host",
              home_ca.issue("elsewhere", ["vault.example", "127.0.0.1"]))]
    for what, cert_key in cases:
        server = ctx.serve(Vault(port, tls=cert_key))
        app = ctx.launch(url)
        check(app.window(), "no window titled Kelvo")
        driver = ctx.attach(app)
        failure_page(driver, UNTRUSTED)
        seen = read_authority(driver)
        check(seen["storedFingerprint"] == home_ca.sha256 and "Remove this authority" in seen["buttons"],
              "%s: the page does not show the trusted authority: %r" % (what, seen))
        check(server.requests == [], "%s was let through: %r" % (what, server.requests))
        print("%s: refused; the page says %r" % (what, seen["stored"]))
        app.stop()
        server.stop()
        ctx.servers.remove(server)
    # Removed on the page: the record goes, and the page no longer names it.
    server = ctx.serve(Vault(port, tls=cases[0][1]))
    app = ctx.launch(url)
    driver = ctx.attach(app)
    failure_page(driver, UNTRUSTED)
    driver.click("#forget-authority")
    check(wait_until(lambda: not os.path.exists(authority_file(ctx)), 10, 0.2), "the record was kept")
    check(wait_until(lambda: read_authority(driver)["storedFingerprint"] is None and title(driver) == UNTRUSTED, 10, 0.25),
          "the page still names the authority: %r" % read_authority(driver))


def test_a_servers_own_certificate_is_no_authority_and_cancel_trusts_nothing(ctx):
    home_ca = Authority(ctx.scratch, "Home Lab CA")
    cert, key = home_ca.issue("server", ["localhost"])
    port, vault, url, app, driver = start_untrusted(ctx, (cert, key))
    pick(ctx, driver, cert)
    check(wait_until(lambda: read_authority(driver)["error"] != "", 10, 0.2), "no error for a leaf")
    check(read_authority(driver)["error"] == "This certificate is not a certificate authority's.",
          "error %r" % read_authority(driver)["error"])
    check(read_authority(driver)["confirm"] is None, "a leaf was offered for trust")
    # The authority picked, then Cancel: nothing kept, nothing loaded.
    pick(ctx, driver, home_ca.pem_path)
    check(wait_until(lambda: read_authority(driver)["confirm"] is not None, 10, 0.2), "no confirmation")
    driver.click("#confirm-cancel")
    check(read_authority(driver)["confirm"] is None, "the confirmation stayed")
    check(not os.path.exists(authority_file(ctx)), "an authority was kept without confirming")
    check(vault.requests == [], "the server was sent %r" % vault.requests)


def test_choosing_another_server_forgets_the_authority(ctx):
    home_ca = Authority(ctx.scratch, "Home Lab CA")
    port, vault, url, app, driver = start_untrusted(ctx, home_ca.issue("server", ["localhost"]))
    trust_through_the_page(ctx, driver, home_ca, home_ca.pem_path, "localhost")
    check(wait_until(lambda: title(driver) == VAULT_TITLE, 15, 0.25), "the vault did not open: %r" % title(driver))
    check(os.path.exists(authority_file(ctx)), "nothing kept")
    # Setup again, through the wizard's own call, with another server.
    other = ctx.serve(Vault(free_port()))
    app.stop()
    app = ctx.launch("http://127.0.0.1:%d/" % free_port())
    driver = ctx.attach(app)
    failure_page(driver, "The server did not answer")
    check(os.path.exists(authority_file(ctx)), "a start on another address forgot the authority")
    driver.click("#change")
    check(wait_until(lambda: title(driver) == "Set up Kelvo", 15, 0.25), "no wizard: %r" % title(driver))
    driver.command("POST", "/execute/async", {"script": """
        const done = arguments[arguments.length - 1];
        window.kelvo.invoke("finish_setup", {serverUrl: arguments[0], openAtLogin: false, acceptedVersion: arguments[1]})
          .then(() => done("ok"), (e) => done(String(e)));""",
        "args": ["http://127.0.0.1:%d/" % other.httpd.server_address[1], legal_version()]})
    check(wait_until(lambda: title(driver) == VAULT_TITLE, 15, 0.25), "the other server did not open: %r" % title(driver))
    check(not os.path.exists(authority_file(ctx)), "the authority of the old server was kept")


TESTS = {name[len("test_"):]: body for name, body in globals().items() if name.startswith("test_")}


def main():
    return scenario_main(__file__, TESTS, Context, ("xdotool", "xprop", DRIVER), TEST_SECONDS, "kelvo-authority-")


if __name__ == "__main__":
    sys.exit(main())
