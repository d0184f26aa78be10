// The page's security-key script (assets/web_extension/security_key.js) in Chromium,
// against its contract with the web extension: it is evaluated in the page before the
// page's own scripts and called with the native post(command, isBytes, payload,
// resolve, reject). Here post is a recording stand-in that answers as the app does:
// JSON values, or "<name>: <message>" texts for failures.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { chromium } from "playwright-core";

const SCRIPT = readFileSync(new URL("../../assets/web_extension/security_key.js", import.meta.url), "utf8");
const VAULT = "https://vault.example.com/";

const b64url = (bytes) => Buffer.from(bytes).toString("base64url");
const range = (n, from = 0) => Array.from({ length: n }, (_, i) => (from + i) & 0xff);

// Every byte value, and lengths that leave one and two bytes over a group of three.
const CHALLENGE = range(256);
const USER_ID = range(5, 250);
const EXCLUDED = range(16, 100);
const RAW_ID = range(64, 192);
const CLIENT_DATA = [...Buffer.from('{"type":"webauthn.create","challenge":"x","origin":"https://vault.example.com","crossOrigin":false}')];
const AUTH_DATA = range(37, 7);
const PUBLIC_KEY = range(91, 48);
const ATTESTATION = range(120, 163);

// A registration as the app answers it.
const REGISTRATION = {
  id: b64url(RAW_ID),
  rawId: b64url(RAW_ID),
  type: "public-key",
  authenticatorAttachment: "cross-platform",
  response: {
    clientDataJSON: b64url(CLIENT_DATA),
    attestationObject: b64url(ATTESTATION),
    authenticatorData: b64url(AUTH_DATA),
    publicKey: b64url(PUBLIC_KEY),
    publicKeyAlgorithm: -7,
    transports: ["usb"],
  },
  clientExtensionResults: { credProps: { rk: true }, prf: { enabled: true } },
};

const SIGNATURE = range(71, 30);
const PRF_FIRST = range(32, 1);
const PRF_SECOND = range(32, 33);
const ASSERTION = {
  id: b64url(RAW_ID),
  rawId: b64url(RAW_ID),
  type: "public-key",
  authenticatorAttachment: "cross-platform",
  response: {
    clientDataJSON: b64url(CLIENT_DATA),
    authenticatorData: b64url(AUTH_DATA),
    signature: b64url(SIGNATURE),
    userHandle: b64url(USER_ID),
  },
  clientExtensionResults: { prf: { results: { first: b64url(PRF_FIRST), second: b64url(PRF_SECOND) } } },
};

let browser;

before(async () => {
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await browser?.close();
});

// Runs in the page before its scripts, as the extension's window-object-cleared
// handler does: the stand-in post, then the script called with it.
function installScript({ source }) {
  const calls = [];
  const pending = [];
  const answers = {};
  window.__bridge = { calls, pending, answers };
  const post = (command, isBytes, payload, resolve, reject) => {
    calls.push({ command, isBytes, payloadType: typeof payload, payload: JSON.parse(payload) });
    const answer = answers[command];
    if (answer === undefined) {
      pending.push({ command, resolve, reject });
      return;
    }
    // The app answers later, never within the call.
    queueMicrotask(() => ("error" in answer ? reject(answer.error) : resolve(JSON.parse(JSON.stringify(answer.value)))));
  };
  (0, eval)(source)(post);

  // What a settled promise gave the page, in a form that leaves the page.
  const bytes = (b) => (b instanceof ArrayBuffer ? Array.from(new Uint8Array(b)) : { notAnArrayBuffer: String(b) });
  window.__describeError = (e) => ({
    ok: false,
    name: e?.name,
    message: e?.message,
    domException: e instanceof DOMException,
    typeError: e instanceof TypeError,
    text: typeof e === "string" ? e : undefined,
  });
  window.__outcome = async (promise) => {
    try {
      return { ok: true, value: await promise };
    } catch (e) {
      return window.__describeError(e);
    }
  };
  window.__describeCredential = (c) => {
    const r = c.response;
    const out = {
      isCredential: c instanceof PublicKeyCredential && c instanceof Credential,
      tag: Object.prototype.toString.call(c),
      id: c.id,
      type: c.type,
      rawId: bytes(c.rawId),
      authenticatorAttachment: c.authenticatorAttachment,
      responseIs: r instanceof AuthenticatorAttestationResponse ? "attestation"
        : r instanceof AuthenticatorAssertionResponse ? "assertion" : "neither",
      clientDataJSON: bytes(r.clientDataJSON),
      extensions: c.getClientExtensionResults(),
      json: c.toJSON(),
    };
    if (out.responseIs === "attestation") {
      const transports = r.getTransports();
      transports.push("changed");
      const data = r.getAuthenticatorData();
      new Uint8Array(data)[0] ^= 0xff;
      Object.assign(out, {
        attestationObject: bytes(r.attestationObject),
        transports: r.getTransports(),
        authenticatorData: bytes(r.getAuthenticatorData()),
        publicKey: r.getPublicKey() === null ? null : bytes(r.getPublicKey()),
        publicKeyAlgorithm: r.getPublicKeyAlgorithm(),
      });
    } else {
      const prf = out.extensions.prf?.results;
      Object.assign(out, {
        authenticatorData: bytes(r.authenticatorData),
        signature: bytes(r.signature),
        userHandle: r.userHandle === null ? null : bytes(r.userHandle),
        prfFirst: prf && bytes(prf.first),
        prfSecond: prf && bytes(prf.second),
      });
      if (prf) out.extensions = { prf: { results: "checked as bytes" } };
    }
    return out;
  };
}

// The page's window.__settled once set, polled from here: the page's own timers are
// the fake clock's. The deadline is wall time, far past the slowest settling seen.
async function settledIn(page) {
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    const settled = await page.evaluate(() => window.__settled);
    if (settled !== null) return settled;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error("the promise did not settle");
}

async function open({ clock = false } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.route(VAULT, (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>Vault</title><p>vault</p>" }));
  const start = new Date("2030-01-01T00:00:00Z");
  if (clock) await page.clock.install({ time: start });
  await page.addInitScript(installScript, { source: SCRIPT });
  await page.goto(VAULT);
  // Time stands still from here on, but for runFor().
  if (clock) await page.clock.pauseAt(new Date(start.getTime() + 3_600_000));
  return {
    page,
    errors,
    answer: (command, answer) => page.evaluate(([c, a]) => { window.__bridge.answers[c] = a; }, [command, answer]),
    calls: () => page.evaluate(() => window.__bridge.calls),
    close: () => context.close(),
  };
}

// The page's creation options with every kind of buffer the standard accepts.
function creationOptions() {
  const challenge = new Uint8Array(300);
  challenge.set(Array.from({ length: 256 }, (_, i) => i), 20);
  return {
    rp: { name: "Vault", id: "vault.example.com" },
    user: { id: new Uint8Array([250, 251, 252, 253, 254]).buffer, name: "ada@example.com", displayName: "Ada" },
    challenge: new Uint8Array(challenge.buffer, 20, 256), // a view into a larger buffer
    pubKeyCredParams: [{ type: "public-key", alg: -7 }, { type: "public-key", alg: -257 }],
    timeout: 60000,
    excludeCredentials: [{ type: "public-key", id: new DataView(new Uint8Array(Array.from({ length: 16 }, (_, i) => 100 + i)).buffer), transports: ["usb"] }],
    authenticatorSelection: { requireResidentKey: true, userVerification: "preferred" },
    attestation: "none",
    extensions: { credProps: true, prf: { eval: { first: new Uint8Array([1, 2, 3]), second: new Uint8Array(0) } } },
  };
}

describe("the installed API", () => {
  test("replaces the engine's objects with its own, which pages cannot construct", async () => {
    const { page, errors, close } = await open();
    try {
      const seen = await page.evaluate(async () => {
        const thrown = (f) => { try { f(); return null; } catch (e) { return e.constructor.name + ": " + e.message; } };
        return {
          types: [typeof PublicKeyCredential, typeof navigator.credentials, typeof CredentialsContainer],
          container: navigator.credentials instanceof CredentialsContainer,
          tag: Object.prototype.toString.call(navigator.credentials),
          constructed: ["PublicKeyCredential", "Credential", "AuthenticatorResponse", "CredentialsContainer"]
            .map((name) => thrown(() => new window[name]())),
          foreignGetter: thrown(() => Object.getOwnPropertyDescriptor(PublicKeyCredential.prototype, "rawId").get.call({})),
          uvpa: await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable(),
          conditional: await PublicKeyCredential.isConditionalMediationAvailable(),
          capabilities: await PublicKeyCredential.getClientCapabilities(),
          store: await window.__outcome(navigator.credentials.store({})),
          silent: await window.__outcome(navigator.credentials.preventSilentAccess()),
        };
      });
      assert.deepEqual(seen.types, ["function", "object", "function"]);
      assert.equal(seen.container, true);
      assert.equal(seen.tag, "[object CredentialsContainer]");
      assert.deepEqual(seen.constructed, Array(4).fill("TypeError: Illegal constructor"));
      assert.equal(seen.foreignGetter, "TypeError: Illegal invocation");
      assert.equal(seen.uvpa, false);
      assert.equal(seen.conditional, false);
      assert.equal(seen.capabilities["extension:credProps"], true);
      assert.equal(seen.capabilities["extension:prf"], true);
      assert.equal(seen.capabilities.hybridTransport, false);
      assert.equal(seen.store.name, "NotSupportedError");
      assert.equal(seen.silent.ok, true);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});

describe("create()", () => {
  test("sends the options with every buffer as base64url and turns the answer into a credential", async () => {
    const { page, answer, calls, errors, close } = await open();
    try {
      await answer("webauthn_create", { value: REGISTRATION });
      const credential = await page.evaluate(async (source) => {
        const options = (0, eval)("(" + source + ")")();
        const c = await navigator.credentials.create({ publicKey: options });
        return window.__describeCredential(c);
      }, creationOptions.toString());
      const sent = await calls();
      assert.equal(sent.length, 1);
      assert.equal(sent[0].command, "webauthn_create");
      assert.equal(sent[0].isBytes, false);
      assert.equal(sent[0].payloadType, "string");
      assert.deepEqual(sent[0].payload, {
        publicKey: {
          rp: { name: "Vault", id: "vault.example.com" },
          user: { id: b64url(USER_ID), name: "ada@example.com", displayName: "Ada" },
          challenge: b64url(CHALLENGE),
          pubKeyCredParams: [{ type: "public-key", alg: -7 }, { type: "public-key", alg: -257 }],
          timeout: 60000,
          excludeCredentials: [{ type: "public-key", id: b64url(EXCLUDED), transports: ["usb"] }],
          authenticatorSelection: { requireResidentKey: true, userVerification: "preferred" },
          attestation: "none",
          extensions: { credProps: true, prf: { eval: { first: "AQID", second: "" } } },
        },
      });

      assert.equal(credential.isCredential, true);
      assert.equal(credential.tag, "[object PublicKeyCredential]");
      assert.equal(credential.id, REGISTRATION.id);
      assert.equal(credential.type, "public-key");
      assert.deepEqual(credential.rawId, RAW_ID);
      assert.equal(credential.authenticatorAttachment, "cross-platform");
      assert.equal(credential.responseIs, "attestation");
      assert.deepEqual(credential.clientDataJSON, CLIENT_DATA);
      assert.deepEqual(credential.attestationObject, ATTESTATION);
      // Copies each time: what the page changes in one is not in the next.
      assert.deepEqual(credential.transports, ["usb"]);
      assert.deepEqual(credential.authenticatorData, AUTH_DATA);
      assert.deepEqual(credential.publicKey, PUBLIC_KEY);
      assert.equal(credential.publicKeyAlgorithm, -7);
      assert.deepEqual(credential.extensions, { credProps: { rk: true }, prf: { enabled: true } });
      assert.deepEqual(credential.json, REGISTRATION);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test("a key without a public key the app can express: null, and left out of toJSON()", async () => {
    const { page, answer, close } = await open();
    try {
      const noKey = { ...REGISTRATION, clientExtensionResults: { credProps: { rk: false } },
                      response: { ...REGISTRATION.response, publicKey: null, publicKeyAlgorithm: -8 } };
      await answer("webauthn_create", { value: noKey });
      const credential = await page.evaluate(async (source) => {
        const c = await navigator.credentials.create({ publicKey: (0, eval)("(" + source + ")")() });
        return window.__describeCredential(c);
      }, creationOptions.toString());
      assert.equal(credential.publicKey, null);
      assert.equal(credential.publicKeyAlgorithm, -8);
      assert.deepEqual(credential.extensions, { credProps: { rk: false } });
      const { publicKey, ...withoutKey } = noKey.response;
      assert.equal(publicKey, null);
      assert.deepEqual(credential.json.response, withoutKey);
    } finally {
      await close();
    }
  });

  test("what is not a buffer is marked for the app to refuse, and its TypeError reaches the page", async () => {
    const { page, answer, calls, close } = await open();
    try {
      await answer("webauthn_create", { error: "TypeError: publicKey.challenge is not a buffer" });
      const outcome = await page.evaluate(() => navigator.credentials.create({
        publicKey: { rp: { name: "Vault" }, user: { id: [1, 2], name: "a", displayName: "A" }, challenge: "abc",
                     pubKeyCredParams: [] },
      }).then(() => ({ ok: true }), window.__describeError));
      const [sent] = await calls();
      assert.deepEqual(sent.payload.publicKey.challenge, { notABuffer: true });
      assert.deepEqual(sent.payload.publicKey.user.id, { notABuffer: true });
      assert.deepEqual([outcome.ok, outcome.name, outcome.message, outcome.domException, outcome.typeError],
                       [false, "TypeError", "publicKey.challenge is not a buffer", false, true]);
    } finally {
      await close();
    }
  });
});

describe("get()", () => {
  test("sends allowCredentials and per-credential PRF inputs as base64url; the assertion's buffers come back", async () => {
    const { page, answer, calls, errors, close } = await open();
    try {
      await answer("webauthn_get", { value: ASSERTION });
      const key = b64url(RAW_ID);
      const credential = await page.evaluate(async (id) => {
        const c = await navigator.credentials.get({
          publicKey: {
            challenge: new Uint8Array([0xfb, 0xff, 0xfe]).buffer,
            rpId: "vault.example.com",
            allowCredentials: [{ type: "public-key", id: new Uint8Array(64).map((_, i) => (192 + i) & 0xff) }],
            userVerification: "discouraged",
            extensions: { prf: { eval: { first: new Uint8Array([9]) },
                                 evalByCredential: { [id]: { first: new Uint8Array([7, 7]), second: new Uint8Array([8]) } } } },
          },
        });
        return window.__describeCredential(c);
      }, key);
      const [sent] = await calls();
      assert.equal(sent.command, "webauthn_get");
      assert.deepEqual(sent.payload, {
        publicKey: {
          challenge: "-__-", // the two characters base64 spells differently
          rpId: "vault.example.com",
          allowCredentials: [{ type: "public-key", id: key }],
          userVerification: "discouraged",
          extensions: { prf: { eval: { first: "CQ" }, evalByCredential: { [key]: { first: "Bwc", second: "CA" } } } },
        },
      });
      assert.equal(credential.responseIs, "assertion");
      assert.deepEqual(credential.rawId, RAW_ID);
      assert.deepEqual(credential.authenticatorData, AUTH_DATA);
      assert.deepEqual(credential.signature, SIGNATURE);
      assert.deepEqual(credential.userHandle, USER_ID);
      assert.deepEqual(credential.prfFirst, PRF_FIRST);
      assert.deepEqual(credential.prfSecond, PRF_SECOND);
      assert.deepEqual(credential.json, ASSERTION);

      // No user handle from the key: null, not an empty buffer.
      await answer("webauthn_get", { value: { ...ASSERTION, clientExtensionResults: {},
                                              response: { ...ASSERTION.response, userHandle: null } } });
      const bare = await page.evaluate(async () =>
        window.__describeCredential(await navigator.credentials.get({ publicKey: { challenge: new Uint8Array(16) } })));
      assert.equal(bare.userHandle, null);
      assert.deepEqual(bare.extensions, {});
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test("refuses before asking the app what it cannot do", async () => {
    const { page, calls, close } = await open();
    try {
      const outcomes = await page.evaluate(async () => {
        const run = (f) => window.__outcome(f());
        const publicKey = { challenge: new Uint8Array(16) };
        return {
          conditional: await run(() => navigator.credentials.get({ publicKey, mediation: "conditional" })),
          noPublicKeyGet: await run(() => navigator.credentials.get({ password: true })),
          noPublicKeyCreate: await run(() => navigator.credentials.create({})),
          notAnObject: await run(() => navigator.credentials.get(5)),
          nothing: await run(() => navigator.credentials.create()),
        };
      });
      for (const name of ["conditional", "noPublicKeyGet", "noPublicKeyCreate", "nothing"]) {
        assert.equal(outcomes[name].name, "NotSupportedError", name);
        assert.equal(outcomes[name].domException, true, name);
      }
      assert.equal(outcomes.notAnObject.typeError, true);
      assert.deepEqual(await calls(), []);
    } finally {
      await close();
    }
  });
});

describe("failures", () => {
  test("the app's failure texts become the standard's exceptions", async () => {
    const { page, answer, close } = await open();
    try {
      const GENERIC = "The operation either timed out or was not allowed.";
      const cases = [
        ["NotAllowedError: The operation was cancelled", "NotAllowedError", "The operation was cancelled"],
        ["InvalidStateError: The security key already holds a credential", "InvalidStateError",
         "The security key already holds a credential"],
        ["SecurityError: The relying party id is not a registrable suffix", "SecurityError",
         "The relying party id is not a registrable suffix"],
        ["NotSupportedError: None of the requested algorithms is supported", "NotSupportedError",
         "None of the requested algorithms is supported"],
        ["SyntaxError: evalByCredential has a bad key", "SyntaxError", "evalByCredential has a bad key"],
        ["TypeError: publicKey.rp is not an object", "TypeError", "publicKey.rp is not an object"],
        // Anything the script does not know is the generic refusal, never the app's text.
        ["RangeError: internal detail", "NotAllowedError", GENERIC],
        ["The page that made this call is no longer shown", "NotAllowedError", GENERIC],
      ];
      for (const [text, name, message] of cases) {
        await answer("webauthn_get", { error: text });
        const outcome = await page.evaluate(() =>
          window.__outcome(navigator.credentials.get({ publicKey: { challenge: new Uint8Array(16) } })));
        assert.equal(outcome.name, name, text);
        assert.equal(outcome.message, message, text);
        assert.equal(outcome.domException, name !== "TypeError", text);
      }
      // An answer that is not a credential is refused as the generic failure.
      for (const broken of [{ ...ASSERTION, rawId: "not base64url!" }, { id: "x" }, null]) {
        await answer("webauthn_get", { value: broken });
        const outcome = await page.evaluate(() =>
          window.__outcome(navigator.credentials.get({ publicKey: { challenge: new Uint8Array(16) } })));
        assert.deepEqual([outcome.name, outcome.message], ["NotAllowedError", GENERIC], JSON.stringify(broken));
      }
    } finally {
      await close();
    }
  });
});

describe("abort signals and timeouts", () => {
  test("an aborted signal ends the wait with its reason and tells the app to stop; a late answer is ignored", async () => {
    const { page, calls, close } = await open();
    try {
      const outcome = await page.evaluate(async () => {
        const controller = new AbortController();
        const waiting = window.__outcome(navigator.credentials.get({
          publicKey: { challenge: new Uint8Array(16) }, signal: controller.signal }));
        // Aborted once the app has been asked (or, should it never be, after 30 s).
        const end = Date.now() + 30000;
        while (!window.__bridge.calls.length && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 10));
        const before = window.__bridge.calls.map((c) => c.command);
        controller.abort();
        const result = await waiting;
        // The app's answer to the original call arrives after the abort.
        window.__bridge.pending.find((p) => p.command === "webauthn_get").reject("NotAllowedError: late");
        return { before, result };
      });
      assert.deepEqual(outcome.before, ["webauthn_get"]);
      assert.deepEqual([outcome.result.name, outcome.result.domException], ["AbortError", true]);
      const sent = await calls();
      assert.deepEqual(sent.map((c) => [c.command, c.payload]), [["webauthn_get", sent[0].payload], ["webauthn_cancel", {}]]);

      // A signal aborted before the call: its own reason, and the app is never asked.
      const early = await page.evaluate(async () => {
        const controller = new AbortController();
        controller.abort("gone");
        const count = window.__bridge.calls.length;
        const result = await window.__outcome(navigator.credentials.create({
          publicKey: { challenge: new Uint8Array(16) }, signal: controller.signal }));
        return { result, more: window.__bridge.calls.length - count };
      });
      assert.deepEqual([early.result.ok, early.result.text, early.more], [false, "gone", 0]);
    } finally {
      await close();
    }
  });

  test("the timeout is the page's, kept within 10 s and 10 min (5 min when not given)", async () => {
    const { page, calls, close } = await open({ clock: true });
    try {
      const cases = [
        ["a second, raised to the minimum", 1000, 10_000],
        ["none", undefined, 300_000],
        ["not a number", "soon", 300_000],
        ["a day, lowered to the maximum", 86_400_000, 600_000],
      ];
      for (const [what, timeout, effective] of cases) {
        const before = (await calls()).length;
        await page.evaluate((t) => {
          window.__settled = null;
          window.__outcome(navigator.credentials.get({ publicKey: { challenge: new Uint8Array(16), timeout: t } }))
            .then((o) => { window.__settled = o; });
        }, timeout);
        await page.clock.runFor(effective - 1);
        assert.equal(await page.evaluate(() => window.__settled), null, what + ": ended early");
        await page.clock.runFor(1);
        const settled = await settledIn(page);
        assert.deepEqual([settled.name, settled.message], ["NotAllowedError",
                                                           "The operation either timed out or was not allowed."], what);
        assert.deepEqual((await calls()).slice(before).map((c) => c.command), ["webauthn_get", "webauthn_cancel"], what);
      }
    } finally {
      await close();
    }
  });
});

describe("JSON options", () => {
  test("parse*OptionsFromJSON give buffers that create() and get() send back as the same JSON", async () => {
    const { page, answer, calls, close } = await open();
    try {
      await answer("webauthn_create", { value: REGISTRATION });
      await answer("webauthn_get", { value: ASSERTION });
      const creation = {
        rp: { name: "Vault" },
        user: { id: b64url(USER_ID), name: "ada", displayName: "Ada" },
        challenge: b64url(CHALLENGE),
        pubKeyCredParams: [{ type: "public-key", alg: -7 }],
        excludeCredentials: [{ type: "public-key", id: b64url(EXCLUDED) }],
        authenticatorSelection: { residentKey: "required" },
        extensions: { credProps: true, prf: { eval: { first: "AQID" } } },
      };
      const request = {
        challenge: b64url(CHALLENGE),
        allowCredentials: [{ type: "public-key", id: b64url(RAW_ID) }],
        extensions: { prf: { evalByCredential: { [b64url(RAW_ID)]: { first: "AQID", second: "BAU" } } } },
      };
      const seen = await page.evaluate(async ([c, r]) => {
        const parsedCreation = PublicKeyCredential.parseCreationOptionsFromJSON(c);
        const parsedRequest = PublicKeyCredential.parseRequestOptionsFromJSON(r);
        const buffers = [parsedCreation.challenge, parsedCreation.user.id, parsedCreation.excludeCredentials[0].id,
                         parsedCreation.extensions.prf.eval.first, parsedRequest.challenge,
                         parsedRequest.extensions.prf.evalByCredential[r.allowCredentials[0].id].second];
        await navigator.credentials.create({ publicKey: parsedCreation });
        await navigator.credentials.get({ publicKey: parsedRequest });
        const bad = (() => { try { PublicKeyCredential.parseRequestOptionsFromJSON({ challenge: "a+b/" }); return null; } catch (e) { return [e.name, e instanceof DOMException]; } })();
        return { allBuffers: buffers.every((b) => b instanceof ArrayBuffer), bad };
      }, [creation, request]);
      assert.equal(seen.allBuffers, true);
      const sent = await calls();
      assert.deepEqual(sent[0].payload, { publicKey: creation });
      assert.deepEqual(sent[1].payload, { publicKey: request });
      assert.deepEqual(seen.bad, ["EncodingError", true]);
    } finally {
      await close();
    }
  });
});
