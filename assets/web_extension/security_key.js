// The page's Web Authentication API over the bridge: PublicKeyCredential and
// navigator.credentials. The web extension evaluates this file in the top frame of
// the one origin the app names, when it is a secure context, and calls the function
// it evaluates to with the native post(command, isBytes, payload, resolve, reject).
// Every buffer travels as base64url; the app checks the options and answers in the
// standard's JSON shape, which this script turns into the standard's objects
// (ArrayBuffers, toJSON()). Failures arrive as "<name>: <message>" and become the
// standard's exceptions.
(function (post) {
  "use strict";
  const call = (command, args) => new Promise((resolve, reject) => {
    post(command, false, JSON.stringify(args), resolve, reject);
  });

  const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const encode = (buffer) => {
    const bytes = new Uint8Array(buffer);
    let out = "";
    for (let i = 0; i < bytes.length; i += 3) {
      const n = (bytes[i] << 16) | ((bytes[i + 1] || 0) << 8) | (bytes[i + 2] || 0);
      out += ALPHABET[(n >> 18) & 63] + ALPHABET[(n >> 12) & 63];
      if (i + 1 < bytes.length) out += ALPHABET[(n >> 6) & 63];
      if (i + 2 < bytes.length) out += ALPHABET[n & 63];
    }
    return out;
  };
  const decode = (text) => {
    if (typeof text !== "string" || text.length % 4 === 1 || /[^A-Za-z0-9_-]/.test(text)) {
      throw new DOMException("Not a base64url string", "EncodingError");
    }
    const out = new Uint8Array(Math.floor(text.length * 3 / 4));
    let bits = 0, value = 0, j = 0;
    for (const c of text) {
      value = ((value << 6) | ALPHABET.indexOf(c)) & 0xffffff;
      bits += 6;
      if (bits >= 8) { bits -= 8; out[j++] = (value >> bits) & 0xff; }
    }
    return out.buffer;
  };
  const isBuffer = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const bytesOf = (v) => v instanceof ArrayBuffer ? v : v.buffer.slice(v.byteOffset, v.byteOffset + v.byteLength);
  // A BufferSource member as base64url; anything else is left for the app to refuse.
  const buffer = (v) => v === undefined ? undefined : isBuffer(v) ? encode(bytesOf(v)) : { notABuffer: true };
  // Dictionaries are copied member by member, so getters run once and in order, and
  // nothing but plain data crosses the bridge.
  const plain = (v) => {
    if (v === undefined || v === null || typeof v !== "object") return v;
    if (isBuffer(v)) return encode(bytesOf(v));
    if (Array.isArray(v)) return Array.from(v, plain);
    const out = {};
    for (const key of Object.keys(v)) out[key] = plain(v[key]);
    return out;
  };
  const withBuffers = (v, paths) => {
    const out = plain(v);
    if (!out || typeof out !== "object") return out;
    for (const [get, set] of paths) {
      try { const source = get(v); if (source !== undefined) set(out, buffer(source)); } catch (e) { /* shape errors are the app's */ }
    }
    return out;
  };
  const prfPaths = (ext) => [
    [(o) => o.extensions.prf.eval.first, (o, b) => { o[ext].prf.eval.first = b; }],
    [(o) => o.extensions.prf.eval.second, (o, b) => { o[ext].prf.eval.second = b; }],
  ];
  const creationJSON = (o) => {
    const out = withBuffers(o, [
      [(p) => p.challenge, (p, b) => { p.challenge = b; }],
      [(p) => p.user.id, (p, b) => { p.user.id = b; }],
      ...prfPaths("extensions"),
    ]);
    if (out && Array.isArray(o.excludeCredentials)) {
      out.excludeCredentials = Array.from(o.excludeCredentials, (d) => d && typeof d === "object" ? { ...plain(d), id: buffer(d.id) } : d);
    }
    return out;
  };
  const requestJSON = (o) => {
    const out = withBuffers(o, [[(p) => p.challenge, (p, b) => { p.challenge = b; }], ...prfPaths("extensions")]);
    if (out && Array.isArray(o.allowCredentials)) {
      out.allowCredentials = Array.from(o.allowCredentials, (d) => d && typeof d === "object" ? { ...plain(d), id: buffer(d.id) } : d);
    }
    const byCredential = o && o.extensions && o.extensions.prf && o.extensions.prf.evalByCredential;
    if (out && byCredential && typeof byCredential === "object") {
      const converted = {};
      for (const key of Object.keys(byCredential)) {
        const values = byCredential[key];
        converted[key] = values && typeof values === "object" ? { first: buffer(values.first), second: buffer(values.second) } : values;
      }
      out.extensions.prf.evalByCredential = converted;
    }
    return out;
  };

  const NAMES = ["NotAllowedError", "InvalidStateError", "SecurityError", "NotSupportedError", "AbortError",
                 "SyntaxError", "EncodingError"];
  const toError = (text) => {
    const s = String(text);
    const colon = s.indexOf(": ");
    const name = colon > 0 ? s.slice(0, colon) : "";
    const message = colon > 0 ? s.slice(colon + 2) : s;
    if (name === "TypeError") return new TypeError(message);
    if (NAMES.includes(name)) return new DOMException(message, name);
    return new DOMException("The operation either timed out or was not allowed.", "NotAllowedError");
  };

  const token = Symbol("kelvo");
  const illegal = () => { throw new TypeError("Illegal constructor"); };
  const hidden = new WeakMap();
  const slot = (o) => { const s = hidden.get(o); if (!s) throw new TypeError("Illegal invocation"); return s; };
  const define = (proto, getters, methods) => {
    for (const [name, get] of Object.entries(getters)) {
      Object.defineProperty(proto, name, { get() { return get(slot(this)); }, enumerable: true, configurable: true });
    }
    for (const [name, fn] of Object.entries(methods || {})) {
      Object.defineProperty(proto, name, { value: function () { return fn(slot(this)); }, writable: true, configurable: true });
    }
  };

  class Credential { constructor(t) { if (t !== token) illegal(); } }
  define(Credential.prototype, { id: (s) => s.id, type: () => "public-key" });
  class AuthenticatorResponse { constructor(t) { if (t !== token) illegal(); } }
  define(AuthenticatorResponse.prototype, { clientDataJSON: (s) => s.clientDataJSON });
  class AuthenticatorAttestationResponse extends AuthenticatorResponse {}
  define(AuthenticatorAttestationResponse.prototype, { attestationObject: (s) => s.attestationObject }, {
    getTransports: (s) => s.json.transports.slice(),
    getAuthenticatorData: (s) => s.authenticatorData.slice(0),
    getPublicKey: (s) => s.publicKey === null ? null : s.publicKey.slice(0),
    getPublicKeyAlgorithm: (s) => s.json.publicKeyAlgorithm,
  });
  class AuthenticatorAssertionResponse extends AuthenticatorResponse {}
  define(AuthenticatorAssertionResponse.prototype, {
    authenticatorData: (s) => s.authenticatorData,
    signature: (s) => s.signature,
    userHandle: (s) => s.userHandle,
  });

  const capabilities = {
    conditionalCreate: false, conditionalGet: false, hybridTransport: false, passkeyPlatformAuthenticator: false,
    userVerifyingPlatformAuthenticator: false, relatedOrigins: false, signalAllAcceptedCredentials: false,
    signalCurrentUserDetails: false, signalUnknownCredential: false,
    "extension:credProps": true, "extension:prf": true,
  };
  class PublicKeyCredential extends Credential {
    static isUserVerifyingPlatformAuthenticatorAvailable() { return Promise.resolve(false); }
    static isConditionalMediationAvailable() { return Promise.resolve(false); }
    static getClientCapabilities() { return Promise.resolve({ ...capabilities }); }
    static parseCreationOptionsFromJSON(options) {
      const o = { ...options, challenge: decode(options.challenge), user: { ...options.user, id: decode(options.user.id) } };
      if (options.excludeCredentials) o.excludeCredentials = options.excludeCredentials.map((d) => ({ ...d, id: decode(d.id) }));
      if (options.extensions) o.extensions = parseExtensions(options.extensions);
      return o;
    }
    static parseRequestOptionsFromJSON(options) {
      const o = { ...options, challenge: decode(options.challenge) };
      if (options.allowCredentials) o.allowCredentials = options.allowCredentials.map((d) => ({ ...d, id: decode(d.id) }));
      if (options.extensions) o.extensions = parseExtensions(options.extensions);
      return o;
    }
  }
  const parseValues = (v) => {
    const out = { first: decode(v.first) };
    if (v.second !== undefined) out.second = decode(v.second);
    return out;
  };
  const parseExtensions = (extensions) => {
    const out = { ...extensions };
    if (extensions.prf) {
      out.prf = { ...extensions.prf };
      if (extensions.prf.eval) out.prf.eval = parseValues(extensions.prf.eval);
      if (extensions.prf.evalByCredential) {
        out.prf.evalByCredential = {};
        for (const key of Object.keys(extensions.prf.evalByCredential)) {
          out.prf.evalByCredential[key] = parseValues(extensions.prf.evalByCredential[key]);
        }
      }
    }
    return out;
  };
  const extensionResults = (json) => {
    const out = {};
    if (json.credProps) out.credProps = { rk: json.credProps.rk };
    if (json.prf) {
      out.prf = {};
      if ("enabled" in json.prf) out.prf.enabled = json.prf.enabled;
      if (json.prf.results) {
        out.prf.results = { first: decode(json.prf.results.first) };
        if (json.prf.results.second !== undefined) out.prf.results.second = decode(json.prf.results.second);
      }
    }
    return out;
  };
  define(PublicKeyCredential.prototype, {
    rawId: (s) => s.rawId,
    response: (s) => s.response,
    authenticatorAttachment: (s) => s.json.authenticatorAttachment,
  }, {
    getClientExtensionResults: (s) => extensionResults(s.json.clientExtensionResults),
    toJSON: (s) => {
      const json = JSON.parse(JSON.stringify(s.json));
      if (json.response.publicKey === null) delete json.response.publicKey;
      return json;
    },
  });
  for (const c of [Credential, AuthenticatorResponse, AuthenticatorAttestationResponse, AuthenticatorAssertionResponse,
                   PublicKeyCredential]) {
    Object.defineProperty(c.prototype, Symbol.toStringTag, { value: c.name, configurable: true });
  }

  const credentialFrom = (json) => {
    const r = json.response;
    const response = Object.create(r.attestationObject !== undefined ? AuthenticatorAttestationResponse.prototype
                                                                      : AuthenticatorAssertionResponse.prototype);
    const responseSlot = { json: r, clientDataJSON: decode(r.clientDataJSON), authenticatorData: decode(r.authenticatorData) };
    if (r.attestationObject !== undefined) {
      responseSlot.attestationObject = decode(r.attestationObject);
      responseSlot.publicKey = r.publicKey == null ? null : decode(r.publicKey);
    } else {
      responseSlot.signature = decode(r.signature);
      responseSlot.userHandle = r.userHandle == null ? null : decode(r.userHandle);
    }
    hidden.set(response, responseSlot);
    const credential = Object.create(PublicKeyCredential.prototype);
    hidden.set(credential, { json, id: json.id, rawId: decode(json.rawId), response });
    return credential;
  };

  // Timeouts and aborts are the page's side of a ceremony: either ends the wait and
  // tells the app to stop asking the key.
  const ceremony = (command, publicKey, signal, timeout) => new Promise((resolve, reject) => {
    if (signal && signal.aborted) { reject(signal.reason); return; }
    let done = false;
    const finish = (settle, value) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (signal) signal.removeEventListener("abort", onAbort);
      settle(value);
    };
    const cancel = () => { call("webauthn_cancel", {}).catch(() => {}); };
    const onAbort = () => { cancel(); finish(reject, signal.reason); };
    const timer = setTimeout(() => {
      cancel();
      finish(reject, new DOMException("The operation either timed out or was not allowed.", "NotAllowedError"));
    }, timeout);
    if (signal) signal.addEventListener("abort", onAbort);
    call(command, { publicKey }).then((json) => {
      try { finish(resolve, credentialFrom(json)); } catch (e) { finish(reject, toError("")); }
    }, (text) => finish(reject, toError(text)));
  });
  const effectiveTimeout = (t) => {
    const n = Number(t);
    if (t === undefined || !Number.isFinite(n)) return 300000;
    return Math.min(Math.max(n, 10000), 600000);
  };
  const argumentsOf = (options) => {
    if (options === undefined || options === null) return {};
    if (typeof options !== "object") throw new TypeError("The options are not an object");
    return options;
  };

  class CredentialsContainer {
    constructor(t) { if (t !== token) illegal(); }
    create(options) {
      try {
        const o = argumentsOf(options);
        if (o.publicKey === undefined) return Promise.reject(new DOMException("Only publicKey credentials are supported", "NotSupportedError"));
        const publicKey = creationJSON(o.publicKey);
        return ceremony("webauthn_create", publicKey, o.signal, effectiveTimeout(publicKey && publicKey.timeout));
      } catch (e) { return Promise.reject(e); }
    }
    get(options) {
      try {
        const o = argumentsOf(options);
        if (o.publicKey === undefined) return Promise.reject(new DOMException("Only publicKey credentials are supported", "NotSupportedError"));
        if (o.mediation === "conditional") return Promise.reject(new DOMException("Conditional mediation is not available", "NotSupportedError"));
        const publicKey = requestJSON(o.publicKey);
        return ceremony("webauthn_get", publicKey, o.signal, effectiveTimeout(publicKey && publicKey.timeout));
      } catch (e) { return Promise.reject(e); }
    }
    store() { return Promise.reject(new DOMException("Storing credentials is not supported", "NotSupportedError")); }
    preventSilentAccess() { return Promise.resolve(); }
  }
  Object.defineProperty(CredentialsContainer.prototype, Symbol.toStringTag, { value: "CredentialsContainer", configurable: true });
  const container = new CredentialsContainer(token);

  for (const c of [Credential, AuthenticatorResponse, AuthenticatorAttestationResponse, AuthenticatorAssertionResponse,
                   PublicKeyCredential, CredentialsContainer]) {
    Object.defineProperty(window, c.name, { value: c, writable: true, configurable: true, enumerable: false });
  }
  Object.defineProperty(Navigator.prototype, "credentials", { get() { return container; }, enumerable: true, configurable: true });
})
