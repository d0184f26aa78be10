#!/usr/bin/env python3
"""End-to-end tests of a self-hosted server behind a real nginx: the proxy's own
pages in the real kelvo window.

    proxy_test.py --kelvo build/kelvo --out DIR [--only NAME]

nginx runs as a child of the test on a loopback port with a configuration, prefix,
temporary folders, pid file and logs in the test's own folder, in front of the
stand-in vault. The page is read through a WebDriver session attached to the app."""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import check, scenario_main, wait_until  # noqa: E402
from load_failure_test import (AGAIN, VAULT_TITLE, Context, Vault, expect_texts, failure_page, free_port,  # noqa: E402
                               title)
from webdriver_test import DRIVER  # noqa: E402

TEST_SECONDS = 100
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

# What the top-level document looks like: its colours, computed by the engine.
READ_COLOURS = """
const root = getComputedStyle(document.documentElement);
const body = document.body ? getComputedStyle(document.body) : null;
return {title: document.title, text: document.body ? document.body.innerText : "",
        background: root.backgroundColor, bodyBackground: body ? body.backgroundColor : null,
        colour: body ? body.color : root.color};
"""


class Nginx:
    """nginx on a free loopback port (`port`) passing everything to the upstream port,
    with `tls` (cert, key) and optionally a client-certificate authority it demands."""

    def __init__(self, folder, upstream, tls=None, client_ca=None):
        # A port found free can be taken by another test's server before nginx binds it
        # (nginx then retries for seconds while the other answers): only a listener that
        # nginx itself holds counts, and another port is tried otherwise.
        self.folder = folder
        for _ in range(5):
            self.port = free_port()
            if self.port == upstream:
                continue
            if self.start(folder, upstream, tls, client_ca):
                return
            self.stop()
        check(False, "nginx did not start: see %s" % self.folder)

    def start(self, folder, upstream, tls, client_ca):
        port = self.port
        self.folder = os.path.join(folder, "nginx-%d" % port)
        for sub in ("", "tmp", "logs"):
            os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
        temp = os.path.join(self.folder, "tmp")
        listen = "listen 127.0.0.1:%d%s;" % (port, " ssl" if tls else "")
        ssl = ""
        if tls:
            ssl = "ssl_certificate %s; ssl_certificate_key %s;" % tls
        if client_ca:
            ssl += " ssl_client_certificate %s; ssl_verify_client on;" % client_ca
        conf = f"""
daemon off;
master_process off;
worker_processes 1;
pid {self.folder}/nginx.pid;
error_log {self.folder}/logs/error.log info;
events {{ worker_connections 64; }}
http {{
  access_log {self.folder}/logs/access.log;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  server {{
    {listen}
    server_name localhost;
    {ssl}
    proxy_connect_timeout 2s;
    location / {{ proxy_pass http://127.0.0.1:{upstream}; }}
  }}
}}
"""
        self.conf = os.path.join(self.folder, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.log = open(os.path.join(self.folder, "logs", "stderr.log"), "w")
        self.process = subprocess.Popen([NGINX, "-p", self.folder, "-c", self.conf, "-e",
                                         os.path.join(self.folder, "logs", "error.log")],
                                        stdout=self.log, stderr=self.log)
        wait_until(lambda: self.process.poll() is not None or self.holds_listener(), 10, 0.1)
        return self.process.poll() is None and self.holds_listener()

    def holds_listener(self):
        """Whether nginx's own process holds the listening socket on 127.0.0.1:port."""
        wanted = "0100007F:%04X" % self.port
        inodes = set()
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1] == wanted and fields[3] == "0A":  # LISTEN
                    inodes.add("socket:[%s]" % fields[9])
        fds = "/proc/%d/fd" % self.process.pid
        try:
            held = {os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)}
        except OSError:
            return False
        return bool(inodes & held)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def colours(driver):
    return driver.command("POST", "/execute/sync", {"script": READ_COLOURS, "args": []})


def test_nginx_502_while_the_vault_is_stopped_then_the_vault(ctx):
    upstream = free_port()
    port = ctx.serve(Nginx(ctx.scratch, upstream)).port
    url = "http://localhost:%d/" % port
    app = ctx.launch(url)
    check(app.window(), "no window titled Kelvo")
    driver = ctx.attach(app)
    headline = "Kelvo's server is not answering"
    seen = failure_page(driver, headline)
    expect_texts(seen, {"title": headline, "headline": headline, "address": url, "again": AGAIN,
                        "summary": "The server at localhost answered 502 Bad Gateway: the Kelvo server behind it "
                                   "may be stopped or restarting.",
                        "detail": "Details: 502 Bad Gateway", "problems": None, "facts": None,
                        "buttons": ["Change server…", "Try again"]})
    vault = ctx.serve(Vault(upstream))
    driver.click("#retry")
    check(wait_until(lambda: title(driver) == VAULT_TITLE, 15, 0.25), "Try again did not open the vault: %r" % title(driver))
    check(vault.requests == ["/"], "the vault was asked %r" % vault.requests)


def test_a_503_from_the_vault_itself_is_the_same_failure(ctx):
    port = free_port()
    ctx.serve(Vault(port, status=503))
    url = "http://127.0.0.1:%d/" % port
    app = ctx.launch(url)
    check(app.window(), "no window titled Kelvo")
    driver = ctx.attach(app)
    seen = failure_page(driver, "Kelvo's server is not answering")
    check(seen["summary"] == "The server at 127.0.0.1 answered 503 Service Unavailable: the Kelvo server behind it "
                             "may be stopped or restarting.", "summary %r" % seen["summary"])
    check("Back soon" not in str(seen), "the server's own page showed")


def test_nginx_400_page_is_shown_in_light_colours(ctx):
    """A plain request to nginx's TLS port: its 400 page, which sets no colours."""
    from load_failure_test import make_certificate
    import datetime
    now = datetime.datetime.now(datetime.timezone.utc)
    cert, key, _ = make_certificate(ctx.scratch, "proxy", ["localhost"], now - datetime.timedelta(hours=1),
                                    now + datetime.timedelta(days=1))
    upstream = free_port()
    ctx.serve(Vault(upstream))
    port = ctx.serve(Nginx(ctx.scratch, upstream, tls=(cert, key))).port
    app = ctx.launch("http://localhost:%d/" % port)
    check(app.window(), "no window titled Kelvo")
    driver = ctx.attach(app)
    check(wait_until(lambda: title(driver) == "400 The plain HTTP request was sent to HTTPS port", 15, 0.25),
          "not nginx's 400 page: %r" % title(driver))
    check(wait_until(lambda: colours(driver)["background"] == "rgb(255, 255, 255)", 10, 0.2),
          "the 400 page is not on a light background: %r" % colours(driver))
    seen = colours(driver)
    check(seen["colour"] in ("rgb(29, 29, 31)", "rgb(0, 0, 0)"), "text colour %r" % seen)
    check("nginx" in seen["text"], "not nginx's page: %r" % seen)


class Pages:
    """A server of fixed pages: path -> (status, body)."""

    def __init__(self, port, pages):
        from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
        import threading

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                status, body = pages.get(self.path, (404, "<title>missing</title>"))
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.httpd = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def test_only_an_error_page_without_a_background_is_lightened(ctx):
    port = free_port()
    ctx.serve(Pages(port, {
        "/": (200, "<!doctype html><title>%s</title><p>vault" % VAULT_TITLE),
        "/styled": (404, "<!doctype html><title>Styled</title><body style='background: rgb(1, 2, 3)'>gone"),
        "/bare": (500, "<!doctype html><title>Bare</title><p>broken"),
    }))
    base = "http://127.0.0.1:%d" % port
    app = ctx.launch(base + "/")
    check(app.window(), "no window titled Kelvo")
    driver = ctx.attach(app)
    check(wait_until(lambda: title(driver) == VAULT_TITLE, 15, 0.25), "no vault: %r" % title(driver))
    check(colours(driver)["background"] == "rgba(0, 0, 0, 0)", "the vault was given colours: %r" % colours(driver))
    driver.command("POST", "/url", {"url": base + "/bare"})
    check(wait_until(lambda: title(driver) == "Bare", 15, 0.25), "no 500 page: %r" % title(driver))
    check(wait_until(lambda: colours(driver)["background"] == "rgb(255, 255, 255)", 10, 0.2),
          "the bare 500 page is not light: %r" % colours(driver))
    driver.command("POST", "/url", {"url": base + "/styled"})
    check(wait_until(lambda: title(driver) == "Styled", 15, 0.25), "no 404 page: %r" % title(driver))
    seen = colours(driver)
    check(seen["background"] == "rgba(0, 0, 0, 0)" and seen["bodyBackground"] == "rgb(1, 2, 3)",
          "a page with its own background was changed: %r" % seen)
    driver.command("POST", "/url", {"url": base + "/"})
    check(wait_until(lambda: title(driver) == VAULT_TITLE, 15, 0.25), "no vault: %r" % title(driver))
    check(colours(driver)["background"] == "rgba(0, 0, 0, 0)", "the vault was given colours: %r" % colours(driver))


TESTS = {name[len("test_"):]: body for name, body in globals().items() if name.startswith("test_")}


def main():
    return scenario_main(__file__, TESTS, Context, ("xdotool", "xprop", DRIVER, NGINX), TEST_SECONDS, "kelvo-proxy-")


if __name__ == "__main__":
    sys.exit(main())
