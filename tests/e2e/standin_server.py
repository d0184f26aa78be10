"""A stand-in for the Kelvo server: its page calls the bridge and reports every
answer back here, where the tests read them."""

import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# A sanitized app is several times slower (see e2e.py).
SLOWER = 3 if os.environ.get("ASAN_OPTIONS") else 1

# Each answer is settled into {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Stand-in vault</title>
<style>
  body { background: #1e3a8a; color: #fff; font: 28px sans-serif; margin: 40px; }
  #tab { position: fixed; left: 40px; top: 600px; color: #fff; }
  iframe { width: 300px; height: 80px; border: 2px solid #fff; background: #fff; }
</style></head>
<body>
<h1>Stand-in vault</h1>
<p id="state">calling the bridge...</p>
<iframe id="sandboxed" sandbox="allow-scripts" src="/frame"></iframe>
<iframe id="foreign" src="__FOREIGN__/frame"></iframe>
<a id="tab" href="__FOREIGN__/tab" target="_blank">a link to a new tab</a>
<script>
  const report = (name, value) => fetch("/report", { method: "POST", body: JSON.stringify({ name, value }) });
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  const loadId = Math.random().toString(36).slice(2);
  // A click outside the link asks for a new window from script.
  document.addEventListener("click", (event) => {
    if (!event.target.closest("#tab")) window.open("__FOREIGN__/popup");
  });
  for (const type of ["click", "keydown"]) document.addEventListener(type, (event) => report(type, String(event.key || event.button)));
  window.addEventListener("error", (event) => report("page-error", String(event.message)));
  // The page is hidden while its window is: how a test sees the window without X11.
  let visibilityCount = 0;
  const reportVisibility = () => report("visibility", { state: document.visibilityState, loadId, count: ++visibilityCount });
  document.addEventListener("visibilitychange", reportVisibility);
  reportVisibility();
  (async () => {
    await report("loaded", { href: location.href, bridge: typeof window.kelvo, loadId });
    const bridge = window.kelvo;
    const results = {};
    results.set_screen_protection = await settle(bridge.invoke("set_screen_protection", { enabled: false }));
    results.set_screen_protection_on = await settle(bridge.invoke("set_screen_protection", { enabled: true }));
    results.set_screen_protection_string = await settle(bridge.invoke("set_screen_protection", { enabled: "true" }));
    results.open_in_browser = await settle(bridge.invoke("open_in_browser", { path: "/help/start?x=1" }));
    results.open_in_browser_other_host = await settle(bridge.invoke("open_in_browser", { path: "//evil.example/" }));
    results.get_setup = await settle(bridge.invoke("get_setup", {}));
    results.finish_setup = await settle(bridge.invoke("finish_setup", { serverUrl: location.origin, openAtLogin: false, acceptedVersion: "x" }));
    results.not_a_command = await settle(bridge.invoke("delete_everything", {}));
    results.set_presence = await settle(bridge.invoke("set_presence", { status: null }));
    results.listen = await settle(bridge.listen("kelvo://lock", (event) => report("event", event)).then((unlisten) => typeof unlisten));
    results.listen_quick_search = await settle(bridge.listen("kelvo://quick-search", (event) => report("event", event)).then((unlisten) => typeof unlisten));
    results.listen_bad_name = await settle(bridge.listen("kelvo lock", () => {}));
    results.stale_frame = await settle(callFromReplacedDocument());
    results.read_packaged = await settle(fetch("app://localhost/legal.json").then((response) => response.text()));
    document.getElementById("state").textContent = "bridge answered";
    await report("results", results);
    // Leaving for another origin, by link, by window.open and through a redirect:
    // the window must stay on this page.
    location.assign("__FOREIGN__/away");
    setTimeout(() => location.assign("/redirect"), 300);
    setTimeout(() => report("still-here", { href: location.href, loadId: window.kelvoLoadId }), 2500);
  })().catch((error) => report("page-error", String(error)));
  // Keeps the bridge of a frame's document, replaces that document, then calls the
  // kept bridge: the call comes from a page that is no longer shown.
  function callFromReplacedDocument() {
    return new Promise((resolve, reject) => {
      const frame = document.createElement("iframe");
      frame.src = "/plain?1";
      frame.onload = () => {
        const kept = frame.contentWindow.kelvo;
        frame.onload = () => kept.invoke("open_in_browser", { path: "/from-replaced-document" }).then(resolve, reject);
        frame.src = "/plain?2";
      };
      document.body.append(frame);
    });
  }
  // Page state that a reload would lose.
  window.kelvoLoadId = loadId;
</script>
</body></html>
"""

# Served inside the page in a sandboxed frame: same URL origin as the server, but an
# opaque origin of its own, so it must get nothing.
FRAME = """<!doctype html>
<html><body>frame<script>
  const report = (name, value) => fetch("/report", { method: "POST", body: JSON.stringify({ name, value }) });
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  (async () => {
    const results = { origin: self.origin, bridge: typeof window.kelvo };
    if (window.kelvo) {
      results.open_in_browser = await settle(window.kelvo.invoke("open_in_browser", { path: "/from-frame" }));
      results.set_screen_protection = await settle(window.kelvo.invoke("set_screen_protection", { enabled: false }));
      results.listen = await settle(window.kelvo.listen("kelvo://lock", () => {}));
    }
    await report("frame-results:" + location.pathname, results);
  })();
</script></body></html>
"""


class StandInServer:
    def __init__(self):
        self.requests = []  # (method, path, host header)
        self.reports = {}
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                with server.lock:
                    server.requests.append(("GET", self.path, self.headers.get("Host", "")))
                    server.changed.notify_all()
                if self.path == "/":
                    body = PAGE.replace("__FOREIGN__", server.foreign_origin).encode()
                elif self.path.startswith("/frame"):
                    body = FRAME.encode()
                elif self.path.startswith("/plain"):
                    body = b"<!doctype html><p>plain</p>"
                elif self.path == "/redirect":
                    self.send_response(302)
                    self.send_header("Location", server.foreign_origin + "/redirected")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                else:
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                text = self.rfile.read(length).decode("utf-8", "replace")
                with server.lock:
                    server.requests.append(("POST", self.path, self.headers.get("Host", "")))
                    try:
                        message = json.loads(text)
                        server.reports.setdefault(message["name"], []).append(message["value"])
                    except (ValueError, KeyError, TypeError):
                        server.reports.setdefault("malformed", []).append(text)
                    server.changed.notify_all()
                self.send_response(204)
                self.end_headers()

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.origin = "http://127.0.0.1:%d" % self.port
        # The same server under another host name is another origin.
        self.foreign_origin = "http://localhost:%d" % self.port
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def wait_for_report(self, name, timeout):
        with self.lock:
            self.changed.wait_for(lambda: name in self.reports, timeout * SLOWER)
            return list(self.reports.get(name, []))

    def report_count(self, name):
        with self.lock:
            return len(self.reports.get(name, []))

    def page_visibility(self):
        """The latest document.visibilityState of the latest page load, or None. The
        reports may arrive out of order; each load counts its own."""
        with self.lock:
            seen = self.reports.get("visibility", [])
            if not seen:
                return None
            latest = [v for v in seen if v["loadId"] == seen[-1]["loadId"]]
            return max(latest, key=lambda v: v["count"])["state"]

    def page_loads(self):
        with self.lock:
            return [r for r in self.requests if r[0] == "GET" and r[1] == "/"]

    def all_requests(self):
        with self.lock:
            return list(self.requests)
