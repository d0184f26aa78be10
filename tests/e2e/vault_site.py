"""A small vault-like site for the end-to-end tests: its page keeps a sign-in cookie,
exports through blob: and data: downloads, offers an attachment, takes files and
copies secrets. Every control sits at a fixed place so that a real mouse can click
it; the page reports what happened back to the site, where the tests read it."""

import json
import os
import secrets
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# A sanitized app is several times slower (see e2e.py).
SLOWER = 3 if os.environ.get("ASAN_OPTIONS") else 1

EXPORT = '{"items":[{"name":"mail","password":"hunter2"}]}\n'
DATA_EXPORT = "otpauth://totp/kelvo?secret=JBSWY3DPEHPK3PXP\n"
ATTACHMENT = b"decrypted attachment \x00\x01\x02 bytes\n"
PASSWORD = "S3cret-p4ss!"
ONE_TIME_CODE = "492 113"
USERNAME = "ada@kelvo.test"  # in a text field, copied with Ctrl+C
RECOVERY_CODE = "RCV-7Q2F-K9XD"  # through navigator.clipboard.write
NOTE = "WiFi-Gruen-42"  # selected and copied from the context menu

# (id, left, top) of each control, in CSS pixels at zoom 1.
CONTROLS = {
    "status": (0, 0),
    "export": (20, 100), "data-export": (240, 100), "attachment": (460, 100), "blob-view": (680, 100),
    "single": (20, 200), "multiple": (240, 200), "copy": (460, 200), "copy-code": (680, 200), "ask": (900, 200),
    "reload": (20, 300), "field": (240, 300), "write": (460, 300), "note": (680, 300),
}
SIZE = (200, 50)

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Vault</title>
<style>
  body { background: #0f172a; color: #fff; font: 16px sans-serif; margin: 0; }
  .control { position: fixed; width: 200px; height: 50px; margin: 0; box-sizing: border-box; }
  #status { width: 120px; height: 40px; }
  #code { position: fixed; left: 20px; top: 400px; }
  #note { font: 24px sans-serif; line-height: 50px; }
</style></head>
<body>
__CONTROLS__
<span id="code">__CODE__</span>
<script>
  const report = (name, value) => fetch("/report", { method: "POST", body: JSON.stringify({ name, value }) });
  const loadId = Math.random().toString(36).slice(2);
  const download = (href, name) => {
    const a = document.createElement("a");
    a.href = href;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
  };
  const readFiles = (input) => Promise.all([...input.files].map(async (file) => ({ name: file.name, text: await file.text() })));
  const settle = (promise) => promise.then((value) => ({ ok: true, value: String(value) }), (error) => ({ ok: false, error: error.name }));
  const on = (id, type, handler) => document.getElementById(id).addEventListener(type, handler);

  on("status", "click", () => report("status", { href: location.href, loadId, innerWidth, cookie: document.cookie }));
  on("export", "click", () => download(URL.createObjectURL(new Blob([__EXPORT__], { type: "application/json" })), "vault export.json"));
  on("data-export", "click", () => download("data:text/plain;charset=utf-8," + encodeURIComponent(__DATA_EXPORT__), "codes.txt"));
  // A link to a blob: without the download attribute: shown, not saved.
  on("blob-view", "click", () => {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob(["<p>not a page</p>"], { type: "text/html" }));
    document.body.append(a);
    a.click();
  });
  on("single", "change", async (event) => report("single", await readFiles(event.target)));
  on("single", "cancel", () => report("single-cancelled", true));
  on("multiple", "change", async (event) => report("multiple", await readFiles(event.target)));
  on("copy", "click", async () => report("copy", await settle(navigator.clipboard.writeText(__PASSWORD__))));
  on("copy-code", "click", () => {
    getSelection().selectAllChildren(document.getElementById("code"));
    report("copy-code", document.execCommand("copy"));
  });
  on("write", "click", async () => report("write", await settle(navigator.clipboard.write(
    [new ClipboardItem({ "text/plain": new Blob([__RECOVERY_CODE__], { type: "text/plain" }) })]))));
  on("ask", "click", async () => {
    const notification = await settle(Notification.requestPermission());
    const position = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
      () => resolve("granted"), (error) => resolve("refused " + error.code), { timeout: 5000 }));
    report("permissions", { notification, position });
  });
  on("reload", "click", () => location.assign("/?again"));
  (async () => {
    // Reading the clipboard without a gesture must fail.
    await report("loaded", { loadId, innerWidth, read: await settle(navigator.clipboard.readText()) });
  })();
</script>
</body></html>
"""


def _controls():
    html = []
    for name, (left, top) in CONTROLS.items():
        style = 'style="left:%dpx;top:%dpx"' % (left, top)
        if name in ("single", "multiple"):
            extra = ' accept="text/plain"' if name == "single" else " multiple"
            html.append('<input class="control" id="%s" type="file"%s %s>' % (name, extra, style))
        elif name == "field":
            html.append('<input class="control" id="field" type="text" value="%s" %s>' % (USERNAME, style))
        elif name == "note":
            html.append('<span class="control" id="note" %s>%s</span>' % (style, NOTE))
        elif name == "attachment":
            html.append('<a class="control" id="attachment" href="/attachment" %s>attachment</a>' % style)
        else:
            html.append('<button class="control" id="%s" %s>%s</button>' % (name, style, name))
    return "\n".join(html)


class VaultSite:
    def __init__(self):
        self.reports = {}
        self.cookies_seen = []  # the Cookie header of each page load, "" when none
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        site = self
        page = (PAGE.replace("__CONTROLS__", _controls()).replace("__CODE__", ONE_TIME_CODE)
                .replace("__EXPORT__", json.dumps(EXPORT)).replace("__DATA_EXPORT__", json.dumps(DATA_EXPORT))
                .replace("__PASSWORD__", json.dumps(PASSWORD))
                .replace("__RECOVERY_CODE__", json.dumps(RECOVERY_CODE))).encode()

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                headers = {"Cache-Control": "no-store"}
                if self.path in ("/", "/?again"):
                    cookie = self.headers.get("Cookie", "")
                    with site.lock:
                        site.cookies_seen.append(cookie)
                        site.changed.notify_all()
                    if "session=" not in cookie:
                        # A sign-in that a proxy or the server keeps in cookies.
                        headers["Set-Cookie"] = "session=%s; Max-Age=86400; Path=/; HttpOnly" % secrets.token_hex(8)
                    body, headers["Content-Type"] = page, "text/html; charset=utf-8"
                elif self.path == "/attachment":
                    body, headers["Content-Type"] = ATTACHMENT, "application/octet-stream"
                    headers["Content-Disposition"] = 'attachment; filename="../../secret.txt"'
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                for key, value in headers.items():
                    self.send_header(key, value)
                if self.path == "/":
                    self.send_header("Set-Cookie", "theme=dark; Max-Age=86400; Path=/")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                try:
                    message = json.loads(self.rfile.read(length))
                    with site.lock:
                        site.reports.setdefault(message["name"], []).append(message["value"])
                        site.changed.notify_all()
                except (ValueError, KeyError, TypeError):
                    pass
                self.send_response(204)
                self.end_headers()

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def wait_for(self, name, count=1, timeout=15):
        """The first `count` reports of that name, fewer when the time ran out."""
        with self.lock:
            self.changed.wait_for(lambda: len(self.reports.get(name, [])) >= count, timeout * SLOWER)
            return list(self.reports.get(name, []))[:count]

    def page_cookies(self):
        with self.lock:
            return list(self.cookies_seen)
