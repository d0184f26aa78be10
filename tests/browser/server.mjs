// A stand-in for the app's packaged-asset scheme: packs a pages folder the way
// the build does (script hashes from the files themselves, HTML re-serialised
// after a real parse) and serves it with the content-security-policy header.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { parse, serialize } from "parse5";

// The configured directives, read from the packaged configuration the app is
// built from, so the stand-in sends what the app sends.
const CONFIG = fileURLToPath(new URL("../../config/kelvo.json", import.meta.url));
const DIRECTIVES = Object.entries(JSON.parse(readFileSync(CONFIG, "utf8")).contentPolicy).map(([name, sources]) => [
  name,
  sources.split(" ").filter(Boolean),
]);

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

export function sha256Source(bytes) {
  return "'sha256-" + createHash("sha256").update(bytes).digest("base64") + "'";
}

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? walk(join(dir, entry.name)) : [join(dir, entry.name)],
  );
}

function elements(node, tag) {
  const found = [];
  for (const child of node.childNodes ?? []) {
    if (child.tagName === tag) found.push(child);
    found.push(...elements(child.content ?? child, tag));
  }
  return found;
}

export function inlineScriptTexts(html) {
  return elements(parse(html), "script")
    .filter((script) => !script.attrs.some((attr) => attr.name === "src"))
    .map((script) => script.childNodes.map((text) => text.value ?? "").join(""))
    .filter((text) => text.length > 0);
}

// Every file under dir keyed "/" + relative path; .js/.mjs hashes go to the
// global list, inline scripts to their page's list.
export function pack(dir) {
  const files = new Map();
  const globalHashes = [];
  const pageHashes = new Map();
  for (const path of walk(dir).sort()) {
    const key = "/" + relative(dir, path).split(sep).join("/");
    let bytes = readFileSync(path);
    const ext = extname(path);
    if (ext === ".js" || ext === ".mjs") globalHashes.push(sha256Source(bytes));
    if (ext === ".html") {
      const text = bytes.toString("utf8");
      pageHashes.set(key, inlineScriptTexts(text).map((script) => sha256Source(Buffer.from(script, "utf8"))));
      bytes = Buffer.from(serialize(parse(text)), "utf8");
    }
    files.set(key, bytes);
  }
  return { files, globalHashes, pageHashes };
}

export function policyFor(packed, key) {
  return DIRECTIVES.map(([name, sources]) => {
    const all = name === "script-src" ? [...sources, ...packed.globalHashes, ...(packed.pageHashes.get(key) ?? [])] : sources;
    return name + " " + all.join(" ");
  }).concat(["frame-ancestors 'none'"]).join("; ");
}

// overrides: key -> { status, body, type } served in place of the packed file.
// tamper: key -> function(text) -> text, applied after packing, so the header
// still describes the page as it was built.
export async function serve(dir, { overrides = {}, tamper = {} } = {}) {
  const packed = pack(dir);
  const server = createServer((request, response) => {
    const key = new URL(request.url, "http://localhost").pathname;
    const override = overrides[key];
    if (override) {
      response.writeHead(override.status ?? 200, { "Content-Type": override.type ?? CONTENT_TYPES[extname(key)] ?? "text/plain" });
      response.end(override.body);
      return;
    }
    let body = packed.files.get(key);
    if (!body) {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found");
      return;
    }
    if (tamper[key]) body = Buffer.from(tamper[key](body.toString("utf8")), "utf8");
    const headers = { "Content-Type": CONTENT_TYPES[extname(key)] ?? "application/octet-stream", "X-Frame-Options": "DENY" };
    if (key.endsWith(".html")) headers["Content-Security-Policy"] = policyFor(packed, key);
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    packed,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
