#!/usr/bin/env python3
"""A software FIDO2 security key on a Unix socket, for the tests.

The socket carries what a hidraw node would: the app writes 65-byte output reports
(report id 0, then 64 bytes) and reads 64-byte input reports. Behind the CTAPHID
framing (INIT, CBOR, PING, CANCEL, KEEPALIVE) the key speaks CTAP2 with ES256:
getInfo, makeCredential, getAssertion, getNextAssertion, clientPIN with PIN/UV auth
protocol 2, discoverable credentials and hmac-secret. It has no U2F (CTAPHID_MSG).
With `resident_keys = False` it is a key without storage for discoverable ones.

User presence is given by the test: `touch()` grants the next request waiting for
it, `auto_touch = True` grants every one. Run as a program, it reads commands on
standard input ("touch", "auto on", "auto off", "quit") and reports events on
standard output, one per line ("ready", "presence-wanted", "cancelled", ...).

    soft_key.py --socket PATH [--pin PIN] [--auto-touch] [--no-resident-keys]
"""

import argparse
import hashlib
import hmac
import os
import select
import socket
import struct
import sys
import threading
import time

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

# --- CBOR, the subset CTAP2 uses, encoded canonically ---------------------------------


class CborError(Exception):
    pass


def _head(major, value):
    if value < 24:
        return bytes([major << 5 | value])
    for extra, fmt in ((24, ">B"), (25, ">H"), (26, ">I"), (27, ">Q")):
        if value < 1 << (8 * struct.calcsize(fmt)):
            return bytes([major << 5 | extra]) + struct.pack(fmt, value)
    raise CborError("integer too large")


def _key_order(encoded):
    return (len(encoded), encoded)


def cbor_encode(value):
    if value is True:
        return b"\xf5"
    if value is False:
        return b"\xf4"
    if value is None:
        return b"\xf6"
    if isinstance(value, int):
        return _head(0, value) if value >= 0 else _head(1, -1 - value)
    if isinstance(value, (bytes, bytearray)):
        return _head(2, len(value)) + bytes(value)
    if isinstance(value, str):
        data = value.encode("utf-8")
        return _head(3, len(data)) + data
    if isinstance(value, (list, tuple)):
        return _head(4, len(value)) + b"".join(cbor_encode(v) for v in value)
    if isinstance(value, dict):
        items = sorted(((cbor_encode(k), cbor_encode(v)) for k, v in value.items()), key=lambda kv: _key_order(kv[0]))
        return _head(5, len(items)) + b"".join(k + v for k, v in items)
    raise CborError("cannot encode %r" % type(value))


def cbor_decode(data):
    value, end = _decode(data, 0, 0)
    if end != len(data):
        raise CborError("trailing bytes")
    return value


def _decode(data, pos, depth):
    if depth > 16:
        raise CborError("too deep")
    if pos >= len(data):
        raise CborError("truncated")
    first = data[pos]
    major, info = first >> 5, first & 0x1F
    pos += 1
    if info < 24:
        arg = info
    elif info in (24, 25, 26, 27):
        size = 1 << (info - 24)
        if pos + size > len(data):
            raise CborError("truncated")
        arg = int.from_bytes(data[pos:pos + size], "big")
        pos += size
    else:
        raise CborError("indefinite lengths are not used by CTAP2")
    if major == 0:
        return arg, pos
    if major == 1:
        return -1 - arg, pos
    if major in (2, 3):
        if pos + arg > len(data):
            raise CborError("truncated")
        raw = data[pos:pos + arg]
        return (bytes(raw) if major == 2 else raw.decode("utf-8")), pos + arg
    if major == 4:
        out = []
        for _ in range(arg):
            item, pos = _decode(data, pos, depth + 1)
            out.append(item)
        return out, pos
    if major == 5:
        out = {}
        for _ in range(arg):
            key, pos = _decode(data, pos, depth + 1)
            item, pos = _decode(data, pos, depth + 1)
            out[key] = item
        return out, pos
    if major == 7 and info in (20, 21, 22):
        return {20: False, 21: True, 22: None}[info], pos
    raise CborError("unsupported CBOR item 0x%02x" % first)


# --- CTAP constants -----------------------------------------------------------------

CTAPHID_PING, CTAPHID_MSG, CTAPHID_INIT, CTAPHID_WINK = 0x01, 0x03, 0x06, 0x08
CTAPHID_CBOR, CTAPHID_CANCEL, CTAPHID_KEEPALIVE, CTAPHID_ERROR = 0x10, 0x11, 0x3B, 0x3F
CAPABILITY_WINK, CAPABILITY_CBOR, CAPABILITY_NMSG = 0x01, 0x04, 0x08
BROADCAST = 0xFFFFFFFF
KEEPALIVE_PROCESSING, KEEPALIVE_UPNEEDED = 1, 2
HID_ERR_INVALID_CMD, HID_ERR_INVALID_LEN, HID_ERR_INVALID_SEQ, HID_ERR_CHANNEL_BUSY = 0x01, 0x03, 0x04, 0x06
HID_ERR_INVALID_CHANNEL = 0x0B

OK = 0x00
ERR_INVALID_CBOR = 0x12
ERR_MISSING_PARAMETER = 0x14
ERR_UNSUPPORTED_EXTENSION = 0x16
ERR_CREDENTIAL_EXCLUDED = 0x19
ERR_UNSUPPORTED_ALGORITHM = 0x26
ERR_UNSUPPORTED_OPTION = 0x2B
ERR_INVALID_OPTION = 0x2C
ERR_KEEPALIVE_CANCEL = 0x2D
ERR_NO_CREDENTIALS = 0x2E
ERR_USER_ACTION_TIMEOUT = 0x2F
ERR_NOT_ALLOWED = 0x30
ERR_PIN_INVALID = 0x31
ERR_PIN_BLOCKED = 0x32
ERR_PIN_AUTH_INVALID = 0x33
ERR_PIN_AUTH_BLOCKED = 0x34
ERR_PIN_NOT_SET = 0x35
ERR_PIN_REQUIRED = 0x36
ERR_INVALID_COMMAND = 0x01
ERR_INVALID_PARAMETER = 0x02

MAKE_CREDENTIAL, GET_ASSERTION, GET_INFO, CLIENT_PIN, GET_NEXT_ASSERTION = 0x01, 0x02, 0x04, 0x06, 0x08
PIN_GET_RETRIES, PIN_GET_KEY_AGREEMENT, PIN_GET_TOKEN, PIN_GET_TOKEN_WITH_PERMISSIONS = 0x01, 0x02, 0x05, 0x09
PERMISSION_MC, PERMISSION_GA = 0x01, 0x02
ES256 = -7
FLAG_UP, FLAG_UV, FLAG_AT, FLAG_ED = 0x01, 0x04, 0x40, 0x80
AAGUID = bytes.fromhex("6b656c766f2d746573742d6b65792d31")
PRESENCE_SECONDS = 30
MAX_PIN_RETRIES = 8


class CtapError(Exception):
    def __init__(self, code):
        super().__init__("CTAP error 0x%02x" % code)
        self.code = code


class Cancelled(Exception):
    pass


# --- PIN/UV auth protocol 2 ---------------------------------------------------------


def _hkdf(secret, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=b"\x00" * 32, info=info).derive(secret)


def _shared_secret(private_key, peer_cose):
    if not isinstance(peer_cose, dict) or peer_cose.get(1) != 2 or peer_cose.get(-1) != 1:
        raise CtapError(ERR_INVALID_PARAMETER)
    x, y = peer_cose.get(-2), peer_cose.get(-3)
    if not isinstance(x, bytes) or not isinstance(y, bytes) or len(x) != 32 or len(y) != 32:
        raise CtapError(ERR_INVALID_PARAMETER)
    try:
        peer = ec.EllipticCurvePublicNumbers(int.from_bytes(x, "big"), int.from_bytes(y, "big"),
                                             ec.SECP256R1()).public_key()
    except ValueError:
        raise CtapError(ERR_INVALID_PARAMETER)
    z = private_key.exchange(ec.ECDH(), peer)
    return _hkdf(z, b"CTAP2 HMAC key"), _hkdf(z, b"CTAP2 AES key")


def _encrypt(aes_key, plaintext):
    iv = os.urandom(16)
    encryptor = Cipher(algorithms.AES(aes_key), modes.CBC(iv)).encryptor()
    return iv + encryptor.update(plaintext) + encryptor.finalize()


def _decrypt(aes_key, data):
    if len(data) < 32 or len(data) % 16:
        raise CtapError(ERR_INVALID_PARAMETER)
    decryptor = Cipher(algorithms.AES(aes_key), modes.CBC(data[:16])).decryptor()
    return decryptor.update(data[16:]) + decryptor.finalize()


def _authenticate(key, message):
    return hmac.new(key, message, hashlib.sha256).digest()


def cose_es256(public_key, alg=ES256):
    numbers = public_key.public_numbers()
    return {1: 2, 3: alg, -1: 1, -2: numbers.x.to_bytes(32, "big"), -3: numbers.y.to_bytes(32, "big")}


# --- the authenticator ----------------------------------------------------------------


class Credential:
    def __init__(self, rp_id, user, discoverable, hmac_secret):
        self.id = os.urandom(48)
        self.rp_id = rp_id
        self.user = user
        self.discoverable = discoverable
        self.key = ec.generate_private_key(ec.SECP256R1())
        self.count = 0
        self.hmac_secret = hmac_secret
        self.cred_random = {False: os.urandom(32), True: os.urandom(32)}  # keyed by "user verified"


class Authenticator:
    """CTAP2 state: credentials, the PIN, its retries and the key-agreement key."""

    def __init__(self, pin=None):
        self.credentials = []
        self.pin_hash = hashlib.sha256(pin.encode()).digest()[:16] if pin else None
        self.retries = MAX_PIN_RETRIES
        self.failures_since_power_up = 0
        self.agreement_key = ec.generate_private_key(ec.SECP256R1())
        self.token = os.urandom(32)
        self.token_permissions = 0
        self.token_rp = None
        self.pending_assertions = []
        self.presence = threading.Event()
        self.auto_touch = False
        self.resident_keys = True
        self.events = []
        self.on_event = None
        self.lock = threading.Lock()
        # Seconds spent answering whole requests (waits for presence included): the
        # key's share of a ceremony, for the benchmark.
        self.busy = 0.0
        self._busy_lock = threading.Lock()

    # The test's side.
    def set_pin(self, pin):
        self.pin_hash = hashlib.sha256(pin.encode()).digest()[:16]
        self.retries = MAX_PIN_RETRIES

    def touch(self):
        self.presence.set()

    def add_busy(self, seconds):
        with self._busy_lock:
            self.busy += seconds

    def take_busy(self):
        """The busy seconds since the last call."""
        with self._busy_lock:
            busy, self.busy = self.busy, 0.0
            return busy

    def event(self, name):
        self.events.append(name)
        if self.on_event:
            self.on_event(name)

    def info(self):
        return {
            1: ["FIDO_2_0", "FIDO_2_1"],
            2: ["hmac-secret"],
            3: AAGUID,
            4: {"rk": self.resident_keys, "up": True, "plat": False, "clientPin": self.pin_hash is not None,
                "pinUvAuthToken": True},
            5: 1200,
            6: [2],
            9: ["usb"],
            10: [{"alg": ES256, "type": "public-key"}],
        }

    def handle(self, request, wait_for_presence):
        """One CTAP2 request (command byte + CBOR) -> status byte + CBOR."""
        if not request:
            return bytes([ERR_INVALID_COMMAND])
        command = request[0]
        try:
            params = cbor_decode(request[1:]) if len(request) > 1 else {}
            if not isinstance(params, dict):
                raise CtapError(ERR_INVALID_CBOR)
        except (CborError, UnicodeDecodeError):
            return bytes([ERR_INVALID_CBOR])
        try:
            if command == GET_INFO:
                result = self.info()
            elif command == MAKE_CREDENTIAL:
                result = self.make_credential(params, wait_for_presence)
            elif command == GET_ASSERTION:
                result = self.get_assertion(params, wait_for_presence)
            elif command == GET_NEXT_ASSERTION:
                result = self.get_next_assertion()
            elif command == CLIENT_PIN:
                result = self.client_pin(params)
            else:
                raise CtapError(ERR_INVALID_COMMAND)
        except CtapError as error:
            self.event("error-0x%02x" % error.code)
            return bytes([error.code])
        return bytes([OK]) + (cbor_encode(result) if result is not None else b"")

    # clientPIN
    def client_pin(self, params):
        sub = params.get(2)
        if sub == PIN_GET_RETRIES:
            return {3: self.retries}
        if params.get(1) != 2:
            raise CtapError(ERR_INVALID_PARAMETER)
        if sub == PIN_GET_KEY_AGREEMENT:
            return {1: dict(cose_es256(self.agreement_key.public_key(), alg=-25))}
        if sub in (PIN_GET_TOKEN, PIN_GET_TOKEN_WITH_PERMISSIONS):
            if self.pin_hash is None:
                raise CtapError(ERR_PIN_NOT_SET)
            if 3 not in params or 6 not in params:
                raise CtapError(ERR_MISSING_PARAMETER)
            if self.retries == 0:
                raise CtapError(ERR_PIN_BLOCKED)
            if self.failures_since_power_up >= 3:
                raise CtapError(ERR_PIN_AUTH_BLOCKED)
            hmac_key, aes_key = _shared_secret(self.agreement_key, params[3])
            self.retries -= 1
            pin_hash = _decrypt(aes_key, params[6])
            if not hmac.compare_digest(pin_hash, self.pin_hash):
                self.agreement_key = ec.generate_private_key(ec.SECP256R1())
                self.failures_since_power_up += 1
                self.event("wrong-pin")
                if self.retries == 0:
                    raise CtapError(ERR_PIN_BLOCKED)
                if self.failures_since_power_up >= 3:
                    raise CtapError(ERR_PIN_AUTH_BLOCKED)
                raise CtapError(ERR_PIN_INVALID)
            self.retries = MAX_PIN_RETRIES
            self.failures_since_power_up = 0
            self.token = os.urandom(32)
            if sub == PIN_GET_TOKEN_WITH_PERMISSIONS:
                self.token_permissions = params.get(9, 0)
                if not self.token_permissions:
                    raise CtapError(ERR_INVALID_PARAMETER)
                self.token_rp = params.get(10)
            else:
                self.token_permissions = PERMISSION_MC | PERMISSION_GA
                self.token_rp = None
            self.event("pin-token")
            return {2: _encrypt(aes_key, self.token)}
        raise CtapError(ERR_INVALID_PARAMETER)

    def _verify_pin_auth(self, params, auth_key, protocol_key, cdh, permission, rp_id):
        """True when the request carries a valid PIN/UV auth param (user verified)."""
        if auth_key not in params:
            if self.pin_hash is not None and permission == PERMISSION_MC:
                # Like keys without makeCredUvNotRqd: a key with a PIN makes nothing without it.
                raise CtapError(ERR_PIN_REQUIRED)
            return False
        if params.get(protocol_key) != 2:
            raise CtapError(ERR_INVALID_PARAMETER)
        if self.pin_hash is None:
            raise CtapError(ERR_PIN_NOT_SET)
        expected = _authenticate(self.token, cdh)
        if not hmac.compare_digest(expected, params[auth_key]):
            raise CtapError(ERR_PIN_AUTH_INVALID)
        if not self.token_permissions & permission or (self.token_rp not in (None, rp_id)):
            raise CtapError(0x40)  # CTAP2_ERR_UNAUTHORIZED_PERMISSION
        return True

    def _wait(self, wait_for_presence):
        if self.auto_touch:
            self.event("presence-granted")
            return
        self.event("presence-wanted")
        if not wait_for_presence(self.presence):
            raise CtapError(ERR_USER_ACTION_TIMEOUT)
        self.presence.clear()
        self.event("presence-granted")

    def make_credential(self, params, wait_for_presence):
        for key in (1, 2, 3, 4):
            if key not in params:
                raise CtapError(ERR_MISSING_PARAMETER)
        cdh, rp, user, algorithms_ = params[1], params[2], params[3], params[4]
        if not isinstance(rp, dict) or "id" not in rp or not isinstance(user, dict) or "id" not in user:
            raise CtapError(ERR_INVALID_PARAMETER)
        options = params.get(7, {})
        if options.get("up") is not None:
            raise CtapError(ERR_INVALID_OPTION)
        if options.get("uv"):
            raise CtapError(ERR_UNSUPPORTED_OPTION)  # no built-in user verification
        if options.get("rk") and not self.resident_keys:
            raise CtapError(ERR_UNSUPPORTED_OPTION)
        verified = self._verify_pin_auth(params, 8, 9, cdh, PERMISSION_MC, rp["id"])
        if not any(isinstance(a, dict) and a.get("alg") == ES256 and a.get("type") == "public-key"
                   for a in algorithms_):
            raise CtapError(ERR_UNSUPPORTED_ALGORITHM)
        excluded = {c["id"] for c in params.get(5, []) if isinstance(c, dict) and "id" in c}
        if any(c.id in excluded and c.rp_id == rp["id"] for c in self.credentials):
            self._wait(wait_for_presence)  # keys ask for a touch before saying so
            raise CtapError(ERR_CREDENTIAL_EXCLUDED)
        extensions = params.get(6, {})
        hmac_secret = extensions.get("hmac-secret") is True
        self._wait(wait_for_presence)
        credential = Credential(rp["id"], {k: user[k] for k in ("id", "name", "displayName") if k in user},
                                bool(options.get("rk")), hmac_secret)
        if credential.discoverable:
            # One discoverable credential per account and site: a new one replaces it.
            self.credentials = [c for c in self.credentials
                                if not (c.discoverable and c.rp_id == rp["id"] and c.user["id"] == user["id"])]
        self.credentials.append(credential)
        flags = FLAG_UP | FLAG_AT | (FLAG_UV if verified else 0) | (FLAG_ED if hmac_secret else 0)
        attested = AAGUID + struct.pack(">H", len(credential.id)) + credential.id + \
            cbor_encode(cose_es256(credential.key.public_key()))
        auth_data = hashlib.sha256(rp["id"].encode()).digest() + bytes([flags]) + struct.pack(">I", 0) + attested
        if hmac_secret:
            auth_data += cbor_encode({"hmac-secret": True})
        signature = credential.key.sign(auth_data + cdh, ec.ECDSA(hashes.SHA256()))
        self.event("made")
        return {1: "packed", 2: auth_data, 3: {"alg": ES256, "sig": signature}}

    def get_assertion(self, params, wait_for_presence):
        for key in (1, 2):
            if key not in params:
                raise CtapError(ERR_MISSING_PARAMETER)
        rp_id, cdh = params[1], params[2]
        options = params.get(5, {})
        if options.get("uv"):
            raise CtapError(ERR_UNSUPPORTED_OPTION)
        verified = self._verify_pin_auth(params, 6, 7, cdh, PERMISSION_GA, rp_id)
        allow = params.get(3)
        if allow:
            ids = [c["id"] for c in allow if isinstance(c, dict) and "id" in c]
            found = [c for c in self.credentials if c.rp_id == rp_id and c.id in ids]
        else:
            found = [c for c in reversed(self.credentials) if c.rp_id == rp_id and c.discoverable]
        up = options.get("up", True)
        if up:
            self._wait(wait_for_presence)  # touched even without a credential, as keys do
        if not found:
            raise CtapError(ERR_NO_CREDENTIALS)
        if allow:
            found = found[:1]
        extension = params.get(4, {}).get("hmac-secret")
        salts = None
        if extension is not None:
            salts = self._hmac_secret_input(extension)
        self.pending_assertions = []
        for credential in found:
            credential.count += 1
            flags = (FLAG_UP if up else 0) | (FLAG_UV if verified else 0)
            extensions = b""
            if salts is not None and credential.hmac_secret:
                shared, salt_values = salts
                secret = credential.cred_random[verified]
                output = b"".join(hmac.new(secret, s, hashlib.sha256).digest() for s in salt_values)
                extensions = cbor_encode({"hmac-secret": _encrypt(shared, output)})
                flags |= FLAG_ED
            auth_data = hashlib.sha256(rp_id.encode()).digest() + bytes([flags]) + \
                struct.pack(">I", credential.count) + extensions
            response = {1: {"id": credential.id, "type": "public-key"}, 2: auth_data,
                        3: credential.key.sign(auth_data + cdh, ec.ECDSA(hashes.SHA256()))}
            if not allow:
                response[4] = {"id": credential.user["id"]}
                if verified and len(found) > 1:
                    response[4] = dict(credential.user)
            self.pending_assertions.append(response)
        first = self.pending_assertions.pop(0)
        if len(found) > 1:
            first[5] = len(found)
        self.event("asserted")
        return first

    def _hmac_secret_input(self, extension):
        if not isinstance(extension, dict) or 1 not in extension or 2 not in extension or 3 not in extension:
            raise CtapError(ERR_MISSING_PARAMETER)
        if extension.get(4, 1) != 2:
            raise CtapError(ERR_INVALID_PARAMETER)
        hmac_key, aes_key = _shared_secret(self.agreement_key, extension[1])
        if not hmac.compare_digest(_authenticate(hmac_key, extension[2]), extension[3]):
            raise CtapError(ERR_INVALID_PARAMETER)
        plain = _decrypt(aes_key, extension[2])
        if len(plain) not in (32, 64):
            raise CtapError(ERR_INVALID_PARAMETER)
        return aes_key, [plain[i:i + 32] for i in range(0, len(plain), 32)]

    def get_next_assertion(self):
        if not self.pending_assertions:
            raise CtapError(ERR_NOT_ALLOWED)
        return self.pending_assertions.pop(0)


# --- CTAPHID over the socket -----------------------------------------------------------

REPORT = 64


class Channel:
    """One connection: what one open of the hidraw node would see."""

    def __init__(self, conn, key):
        self.conn = conn
        self.key = key
        self.buffer = b""

    def read_report(self, timeout):
        """The next 65-byte output report from the app, without its report id; None on
        timeout; raises EOFError when the app closed the device."""
        end = time.monotonic() + timeout
        while len(self.buffer) < REPORT + 1:
            left = end - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.conn], [], [], left)
            if not ready:
                return None
            data = self.conn.recv(4096)
            if not data:
                raise EOFError()
            self.buffer += data
        report, self.buffer = self.buffer[:REPORT + 1], self.buffer[REPORT + 1:]
        return report[1:]  # report id 0

    def send(self, cid, command, payload):
        packets = []
        first = payload[:REPORT - 7]
        packets.append(struct.pack(">IBH", cid, 0x80 | command, len(payload)) + first)
        rest, seq = payload[REPORT - 7:], 0
        while rest:
            packets.append(struct.pack(">IB", cid, seq) + rest[:REPORT - 5])
            rest, seq = rest[REPORT - 5:], seq + 1
        for packet in packets:
            self.conn.sendall(packet.ljust(REPORT, b"\x00"))

    def error(self, cid, code):
        self.send(cid, CTAPHID_ERROR, bytes([code]))

    def read_message(self):
        """(cid, command, payload) of the next whole request; None when the app closed."""
        while True:
            try:
                packet = self.read_report(3600)
            except (EOFError, OSError):
                return None
            if packet is None:
                continue
            cid, command, length = struct.unpack(">IBH", packet[:7])
            if not command & 0x80:
                continue  # a stray continuation packet
            command &= 0x7F
            payload = packet[7:7 + length]
            seq = 0
            while len(payload) < length:
                try:
                    more = self.read_report(0.5)
                except (EOFError, OSError):
                    return None
                if more is None:
                    self.error(cid, 0x05)  # ERR_MSG_TIMEOUT
                    break
                more_cid, more_seq = struct.unpack(">IB", more[:5])
                if more_cid != cid or more_seq != seq:
                    self.error(cid, HID_ERR_INVALID_SEQ)
                    break
                payload += more[5:5 + length - len(payload)]
                seq += 1
            else:
                return cid, command, payload

    def wait_for_presence(self, cid):
        """Keepalives while the test has not touched the key; stops on CTAPHID_CANCEL
        or when the app closes the device."""
        def wait(presence):
            end = time.monotonic() + PRESENCE_SECONDS
            while time.monotonic() < end:
                if presence.wait(0):
                    return True
                self.send(cid, CTAPHID_KEEPALIVE, bytes([KEEPALIVE_UPNEEDED]))
                try:
                    packet = self.read_report(0.1)
                except (EOFError, OSError):
                    self.key.event("closed-while-waiting")
                    raise Cancelled()
                if packet is not None:
                    other, command = struct.unpack(">IB", packet[:5])
                    if other == cid and command == 0x80 | CTAPHID_CANCEL:
                        self.key.event("cancelled")
                        raise Cancelled()
                    if command & 0x80 and other != cid:
                        self.error(other, HID_ERR_CHANNEL_BUSY)
            return False
        return wait

    def serve(self, next_cid):
        while True:
            message = self.read_message()
            if message is None:
                return
            started = time.monotonic()
            try:
                self.answer(next_cid, *message)
            except OSError:
                return
            finally:
                self.key.add_busy(time.monotonic() - started)

    def answer(self, next_cid, cid, command, payload):
        """Answers one whole request; raises OSError when the app has gone."""
        if command == CTAPHID_INIT:
            if len(payload) != 8:
                self.error(cid, HID_ERR_INVALID_LEN)
                return
            new_cid = next_cid() if cid == BROADCAST else cid
            self.send(cid, CTAPHID_INIT, payload + struct.pack(">IBBBBB", new_cid, 2, 1, 0, 0,
                                                               CAPABILITY_WINK | CAPABILITY_CBOR | CAPABILITY_NMSG))
        elif cid == BROADCAST or cid == 0:
            self.error(cid, HID_ERR_INVALID_CHANNEL)
        elif command == CTAPHID_PING:
            self.send(cid, CTAPHID_PING, payload)
        elif command == CTAPHID_WINK:
            self.send(cid, CTAPHID_WINK, b"")
        elif command == CTAPHID_CANCEL:
            pass  # nothing pending
        elif command == CTAPHID_CBOR:
            try:
                with self.key.lock:
                    answer = self.key.handle(payload, self.wait_for_presence(cid))
            except Cancelled:
                answer = bytes([ERR_KEEPALIVE_CANCEL])
            self.send(cid, CTAPHID_CBOR, answer)
        else:
            self.error(cid, HID_ERR_INVALID_CMD)


class SoftKey:
    """The authenticator listening on a Unix socket, one thread per connection."""

    def __init__(self, path, pin=None):
        self.path = path
        self.authenticator = Authenticator(pin)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(8)
        self.connections = 0
        self._cid = 0x10000000
        self._cid_lock = threading.Lock()
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _next_cid(self):
        with self._cid_lock:
            self._cid += 1
            return self._cid

    def _accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            Channel(conn, self.authenticator).serve(self._next_cid)

    def touch(self):
        self.authenticator.touch()

    @property
    def auto_touch(self):
        return self.authenticator.auto_touch

    @auto_touch.setter
    def auto_touch(self, value):
        self.authenticator.auto_touch = value

    @property
    def events(self):
        return self.authenticator.events

    def close(self):
        self.server.close()
        try:
            os.unlink(self.path)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--socket", required=True)
    parser.add_argument("--pin")
    parser.add_argument("--auto-touch", action="store_true")
    parser.add_argument("--no-resident-keys", action="store_true")
    args = parser.parse_args()
    key = SoftKey(args.socket, args.pin)
    key.auto_touch = args.auto_touch
    key.authenticator.resident_keys = not args.no_resident_keys
    out_lock = threading.Lock()

    def say(line):
        with out_lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
    key.authenticator.on_event = say
    say("ready")
    for line in sys.stdin:
        command = line.strip()
        if command == "touch":
            key.touch()
        elif command in ("auto on", "auto off"):
            key.auto_touch = command == "auto on"
        elif command == "quit":
            break
    key.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
