// A stand-in relying party for the security-key tests: a page with one button that
// runs the ceremony the test asked for, and a server that makes the options and
// verifies the answers with SimpleWebAuthn (not our code).
//
//   node server.mjs            prints {"port": N} once listening on 127.0.0.1
//
// The test drives it over HTTP: POST /control/step sets what the next click does,
// GET /control/reports lists what the page reported. A step's `selection` replaces
// the options' authenticatorSelection in the page.

import http from "node:http";
import { createPublicKey } from "node:crypto";
import {
  generateAuthenticationOptions,
  generateRegistrationOptions,
  verifyAuthenticationResponse,
  verifyRegistrationResponse,
} from "@simplewebauthn/server";
import { decodeCredentialPublicKey, isoBase64URL } from "@simplewebauthn/server/helpers";

const RP_ID = "localhost";
const state = { step: null, challenge: null, reports: [], credentials: [], users: new Map() };

const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>Security key site</title>
<style>
  body { background: #0f172a; color: #fff; font: 16px sans-serif; margin: 0; }
  #go { position: fixed; left: 20px; top: 20px; width: 300px; height: 80px; }
</style></head>
<body>
<button id="go">Run the step</button>
<script>
  const enc = (buffer) => btoa(String.fromCharCode(...new Uint8Array(buffer)))
    .replace(/\\+/g, "-").replace(/\\//g, "_").replace(/=+$/, "");
  const dec = (text) => Uint8Array.from(atob(text.replace(/-/g, "+").replace(/_/g, "/")), (c) => c.charCodeAt(0));
  const post = async (path, body) => (await fetch(path, { method: "POST", body: JSON.stringify(body) })).json();
  const extensionResults = (credential) => {
    const results = credential.getClientExtensionResults();
    const out = {};
    if (results.credProps) out.credProps = results.credProps;
    if (results.prf) {
      out.prf = { enabled: results.prf.enabled };
      if (results.prf.results) {
        out.prf.results = { first: enc(results.prf.results.first) };
        if (results.prf.results.second) out.prf.results.second = enc(results.prf.results.second);
      }
    }
    return out;
  };
  const report = (value) => post("/report", value);
  const api = { PublicKeyCredential: typeof PublicKeyCredential, credentials: typeof navigator.credentials };
  report({ loaded: true, api });

  document.getElementById("go").addEventListener("click", async () => {
    const step = await (await fetch("/step")).json();
    try {
      const options = await post("/options", {});
      if (step.kind === "register") {
        const publicKey = { ...options, challenge: dec(options.challenge),
          user: { ...options.user, id: dec(options.user.id) },
          excludeCredentials: (options.excludeCredentials || []).map((c) => ({ ...c, id: dec(c.id) })) };
        if (step.rpId) publicKey.rp = { ...publicKey.rp, id: step.rpId };
        // The page's own authenticatorSelection, exactly as given (one way of asking or the other).
        if (step.selection) publicKey.authenticatorSelection = step.selection;
        const started = performance.now();
        const credential = await navigator.credentials.create({ publicKey });
        const elapsed = performance.now() - started;
        const r = credential.response;
        const json = { id: credential.id, rawId: enc(credential.rawId), type: credential.type,
          authenticatorAttachment: credential.authenticatorAttachment,
          clientExtensionResults: extensionResults(credential),
          response: { clientDataJSON: enc(r.clientDataJSON), attestationObject: enc(r.attestationObject),
            transports: r.getTransports(), publicKeyAlgorithm: r.getPublicKeyAlgorithm(),
            publicKey: enc(r.getPublicKey()), authenticatorData: enc(r.getAuthenticatorData()) } };
        await report({ ok: true, kind: step.kind, verification: await post("/verify", json),
                       extensions: json.clientExtensionResults, elapsed });
      } else {
        const publicKey = { ...options, challenge: dec(options.challenge),
          allowCredentials: (options.allowCredentials || []).map((c) => ({ ...c, id: dec(c.id) })) };
        if (step.rpId) publicKey.rpId = step.rpId;
        if (step.prf) publicKey.extensions = { prf: { eval: { first: new TextEncoder().encode(step.prf) } } };
        const started = performance.now();
        const credential = await navigator.credentials.get({ publicKey });
        const elapsed = performance.now() - started;
        const r = credential.response;
        const json = { id: credential.id, rawId: enc(credential.rawId), type: credential.type,
          authenticatorAttachment: credential.authenticatorAttachment,
          clientExtensionResults: extensionResults(credential),
          response: { clientDataJSON: enc(r.clientDataJSON), authenticatorData: enc(r.authenticatorData),
            signature: enc(r.signature), userHandle: r.userHandle ? enc(r.userHandle) : undefined } };
        await report({ ok: true, kind: step.kind, verification: await post("/verify", json),
                       extensions: json.clientExtensionResults, elapsed });
      }
    } catch (error) {
      await report({ ok: false, kind: step.kind, name: error.name, message: String(error.message) });
    }
  });
</script>
</body></html>`;

function body(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on("data", (c) => chunks.push(c));
    request.on("end", () => {
      try {
        resolve(chunks.length ? JSON.parse(Buffer.concat(chunks).toString("utf8")) : {});
      } catch (error) {
        reject(error);
      }
    });
  });
}

function userId(name) {
  if (!state.users.has(name)) state.users.set(name, new TextEncoder().encode("id-" + name));
  return state.users.get(name);
}

async function options(origin) {
  const step = state.step;
  if (step.kind === "register") {
    const mine = state.credentials.filter((c) => c.user === step.user);
    const made = await generateRegistrationOptions({
      rpName: "Security key site",
      rpID: RP_ID,
      userName: step.user + "@example.com",
      userDisplayName: "User " + step.user,
      userID: userId(step.user),
      attestationType: "none",
      excludeCredentials: step.exclude ? mine.map((c) => ({ id: c.id })) : [],
      authenticatorSelection: { residentKey: step.rk || "discouraged", userVerification: step.uv || "discouraged" },
      supportedAlgorithmIDs: [-7, -257],
      extensions: { credProps: true, ...(step.prf ? { prf: {} } : {}) },
      timeout: step.timeout || 30000,
    });
    state.challenge = made.challenge;
    return made;
  }
  const allow = step.allow ? state.credentials.filter((c) => c.user === step.allow) : [];
  const made = await generateAuthenticationOptions({
    rpID: RP_ID,
    allowCredentials: allow.map((c) => ({ id: c.id })),
    userVerification: step.uv || "discouraged",
    timeout: step.timeout || 30000,
  });
  state.challenge = made.challenge;
  return made;
}

// getPublicKey() must be the attested COSE key in SubjectPublicKeyInfo form.
function samePublicKey(spki, cose) {
  const jwk = createPublicKey({ key: Buffer.from(isoBase64URL.toBuffer(spki)), format: "der", type: "spki" })
    .export({ format: "jwk" });
  const decoded = decodeCredentialPublicKey(cose);
  return jwk.x === isoBase64URL.fromBuffer(decoded.get(-2)) && jwk.y === isoBase64URL.fromBuffer(decoded.get(-3));
}

async function verify(json, origin) {
  const step = state.step;
  const requireUserVerification = step.uv === "required";
  try {
    if (step.kind === "register") {
      const result = await verifyRegistrationResponse({
        response: json, expectedChallenge: state.challenge, expectedOrigin: origin, expectedRPID: RP_ID,
        requireUserVerification,
      });
      if (!result.verified) return { verified: false };
      const { credential, userVerified, fmt, aaguid, credentialDeviceType } = result.registrationInfo;
      state.credentials.push({ id: credential.id, publicKey: credential.publicKey, counter: credential.counter,
                               user: step.user });
      return { verified: true, userVerified, fmt, aaguid, credentialDeviceType, credentialId: credential.id,
               samePublicKey: samePublicKey(json.response.publicKey, credential.publicKey),
               publicKeyAlgorithm: json.response.publicKeyAlgorithm, transports: json.response.transports,
               authenticatorAttachment: json.authenticatorAttachment };
    }
    const stored = state.credentials.find((c) => c.id === json.id);
    if (!stored) return { verified: false, error: "unknown credential" };
    const result = await verifyAuthenticationResponse({
      response: json, expectedChallenge: state.challenge, expectedOrigin: origin, expectedRPID: RP_ID,
      credential: { id: stored.id, publicKey: stored.publicKey, counter: stored.counter },
      requireUserVerification,
    });
    if (result.verified) stored.counter = result.authenticationInfo.newCounter;
    const handle = json.response.userHandle ? Buffer.from(isoBase64URL.toBuffer(json.response.userHandle)).toString() : null;
    return { verified: result.verified, userVerified: result.authenticationInfo.userVerified, user: stored.user,
             userHandle: handle, authenticatorAttachment: json.authenticatorAttachment };
  } catch (error) {
    return { verified: false, error: String(error.message) };
  }
}

const server = http.createServer(async (request, response) => {
  const send = (status, value, type = "application/json") => {
    response.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store" });
    response.end(type === "application/json" ? JSON.stringify(value) : value);
  };
  const origin = "http://" + request.headers.host;
  try {
    const path = new URL(request.url, origin).pathname;
    if (request.method === "GET" && path === "/") return send(200, PAGE, "text/html; charset=utf-8");
    if (request.method === "GET" && path === "/step") return send(200, state.step || {});
    if (request.method === "POST" && path === "/options") return send(200, await options(origin));
    if (request.method === "POST" && path === "/verify") return send(200, await verify(await body(request), origin));
    if (request.method === "POST" && path === "/report") {
      state.reports.push(await body(request));
      return send(200, {});
    }
    if (request.method === "POST" && path === "/control/step") {
      state.step = await body(request);
      return send(200, {});
    }
    if (request.method === "GET" && path === "/control/reports") return send(200, state.reports);
    return send(404, { error: "not found" });
  } catch (error) {
    return send(500, { error: String(error.message) });
  }
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + "\n");
});
