// Serves the packaged pages exactly as the app's packaged-asset scheme answers for
// them: bytes, content type and content-security-policy header all come from the
// product's own serving code, through the kelvo-packaged-asset tool of the build.
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { extname } from "node:path";
import { fileURLToPath } from "node:url";

const TOOL =
  process.env.KELVO_PACKAGED_ASSET ??
  fileURLToPath(new URL("../../build/tools/packaged-asset/kelvo-packaged-asset", import.meta.url));

const OVERRIDE_TYPES = { ".json": "application/json", ".html": "text/html; charset=utf-8" };

let packed;

// path -> { contentType, contentSecurityPolicy, body }, as the app serves them.
export function packagedAssets() {
  if (!packed) {
    const lines = execFileSync(TOOL, { encoding: "utf8", maxBuffer: 64 << 20 }).split("\n").filter(Boolean);
    packed = new Map(
      lines.map((line) => {
        const asset = JSON.parse(line);
        return [asset.path, { ...asset, body: Buffer.from(asset.body, "base64") }];
      }),
    );
  }
  return packed;
}

// overrides: path -> { status, body, type } served in place of the packaged file.
// tamper: path -> function(text) -> text, applied to the served body, so the header
// still describes the page as it was built.
export async function serve({ overrides = {}, tamper = {} } = {}) {
  const assets = packagedAssets();
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://localhost").pathname;
    const override = overrides[path];
    if (override) {
      response.writeHead(override.status ?? 200, {
        "Content-Type": override.type ?? OVERRIDE_TYPES[extname(path)] ?? "text/plain",
      });
      response.end(override.body);
      return;
    }
    const asset = assets.get(path);
    if (!asset) {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found");
      return;
    }
    let body = asset.body;
    if (tamper[path]) body = Buffer.from(tamper[path](body.toString("utf8")), "utf8");
    const headers = { "Content-Type": asset.contentType, "X-Frame-Options": asset.frameOptions };
    if (asset.contentSecurityPolicy !== null) headers["Content-Security-Policy"] = asset.contentSecurityPolicy;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
