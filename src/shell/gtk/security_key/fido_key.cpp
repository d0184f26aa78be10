/*
 * Wraps one libfido2 device for the ceremony: paths() lists where keys are, open() opens one and
 * reads its capabilities, and the FidoKey methods then run the key's operations and copy the
 * results into the shell's own types. Every call into libfido2 goes through init_once() first, so
 * the library is set up once per process whatever thread gets there first. make_credential and
 * get_assertion fill a libfido2 request object one setter at a time, stop at the first failing
 * setter, and return that libfido2 code unchanged for the caller to map.
 */
#include "shell/gtk/security_key/fido_key.h"

#include <fido/es256.h>

#include <cstring>
#include <mutex>

#include "shell/gtk/security_key/socket_io.h"

namespace kelvo::shell::gtk::security_key {
namespace {

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { fido_init(0); });
}

Bytes copy(const unsigned char* data, std::size_t length) {
  return data == nullptr ? Bytes{} : Bytes(data, data + length);
}

// libfido2 hands out an assertion's authenticator data CBOR-wrapped (a byte string).
Bytes unwrap_byte_string(const unsigned char* data, std::size_t length) {
  // Only a CBOR byte string (major type 2, the top three bits) is accepted; anything else, or no
  // data, gives empty bytes.
  if (data == nullptr || length == 0 || (data[0] >> 5) != 2) return {};
  const unsigned info = static_cast<unsigned>(data[0] & 0x1f);
  std::size_t header = 1;
  std::size_t size = info;
  // Additional info 24 to 27 means the length follows in 1, 2, 4 or 8 big-endian bytes. For
  // example 0x58 0x25 gives info 24, a 2-byte header and a size of 37.
  if (info >= 24 && info <= 27) {
    header = 1 + (std::size_t{1} << (info - 24));
    if (length < header) return {};
    size = 0;
    for (std::size_t i = 1; i < header; ++i) size = size << 8 | static_cast<std::size_t>(data[i]);
  } else if (info > 27) {
    return {};
  }
  // The header and the string must fill the buffer exactly. A short or over-long buffer yields
  // empty bytes, so a caller sees empty authenticator data rather than a partial copy.
  if (length - header != size) return {};
  return Bytes(data + header, data + length);
}

}  // namespace

std::vector<std::string> KeySource::paths() const {
  // With a test socket set, that socket is the only path and USB is not scanned.
  if (!test_socket.empty()) return {test_socket};
  init_once();
  constexpr std::size_t kMax = 16;
  std::vector<std::string> found;
  fido_dev_info_t* list = fido_dev_info_new(kMax);
  std::size_t count = 0;
  // The manifest holds at most kMax (16) devices, so any keys past the sixteenth are not listed. A
  // failed manifest gives an empty list.
  if (list != nullptr && fido_dev_info_manifest(list, kMax, &count) == FIDO_OK) {
    for (std::size_t i = 0; i < count; ++i) found.emplace_back(fido_dev_info_path(fido_dev_info_ptr(list, i)));
  }
  fido_dev_info_free(&list, kMax);
  return found;
}

std::unique_ptr<FidoKey> FidoKey::open(const KeySource& source, const std::string& path, int& error) {
  init_once();
  fido_dev_t* device = fido_dev_new();
  if (device == nullptr) {
    error = FIDO_ERR_INTERNAL;
    return nullptr;
  }
  // Custom I/O is installed only for the test socket. An `io` given with the source replaces the
  // default socket I/O; USB keys keep libfido2's own transport.
  if (!source.test_socket.empty() && (error = fido_dev_set_io_functions(device, source.io != nullptr ? source.io : &socket_io())) != FIDO_OK) {
    fido_dev_free(&device);
    return nullptr;
  }
  // On any failure the device is freed here, so the caller only owns a FidoKey once open() returns
  // one.
  if ((error = fido_dev_open(device, path.c_str())) != FIDO_OK) {
    fido_dev_free(&device);
    return nullptr;
  }
  std::unique_ptr<FidoKey> key(new FidoKey(device));
  // Capabilities are read only from FIDO2 keys. For other keys, or when the info query fails, the
  // algorithm list stays empty and uv and rk stay false, and the key still opens.
  if (fido_dev_is_fido2(device)) {
    fido_cbor_info_t* info = fido_cbor_info_new();
    if (info != nullptr && fido_dev_get_cbor_info(device, info) == FIDO_OK) {
      for (std::size_t i = 0; i < fido_cbor_info_algorithm_count(info); ++i) {
        key->algorithms_.push_back(fido_cbor_info_algorithm_cose(info, i));
      }
      char** names = fido_cbor_info_options_name_ptr(info);
      const bool* values = fido_cbor_info_options_value_ptr(info);
      for (std::size_t i = 0; i < fido_cbor_info_options_len(info); ++i) {
        // An option counts only when the key lists it with a true value; a listed but false "uv"
        // or "rk" leaves the flag unset.
        if (std::strcmp(names[i], "uv") == 0 && values[i]) key->builtin_uv_ = true;
        if (std::strcmp(names[i], "rk") == 0 && values[i]) key->resident_keys_ = true;
      }
    }
    fido_cbor_info_free(&info);
  }
  // The info query's result is not passed on: a key that opened is reported as FIDO_OK.
  error = FIDO_OK;
  return key;
}

FidoKey::FidoKey(fido_dev_t* device) : device_(device) {}

// The device is closed before it is freed.
FidoKey::~FidoKey() {
  fido_dev_close(device_);
  fido_dev_free(&device_);
}

bool FidoKey::is_fido2() const { return fido_dev_is_fido2(device_); }
bool FidoKey::has_pin() const { return fido_dev_has_pin(device_); }
bool FidoKey::has_builtin_uv() const { return builtin_uv_; }
// resident_keys_ can only come from a FIDO2 key's info, and the is_fido2() check keeps the answer
// false otherwise.
bool FidoKey::keeps_discoverable() const { return resident_keys_ && is_fido2(); }
std::vector<std::int64_t> FidoKey::algorithms() const { return algorithms_; }

void FidoKey::set_timeout(int ms) { fido_dev_set_timeout(device_, ms); }
void FidoKey::cancel() { fido_dev_cancel(device_); }
int FidoKey::pin_retries(int& retries) { return fido_dev_get_retry_count(device_, &retries); }
int FidoKey::touch_begin() { return fido_dev_get_touch_begin(device_); }
int FidoKey::touch_status(int& touched, int ms) { return fido_dev_get_touch_status(device_, &touched, ms); }

int FidoKey::make_credential(const SecurityKeyRequest& request, std::int64_t algorithm, bool with_uv,
                             const std::string& pin, SecurityKeyOutcome& out) {
  fido_cred_t* cred = fido_cred_new();
  if (cred == nullptr) return FIDO_ERR_INTERNAL;
  const auto& user = request.user;
  // Each setter runs only while r is still FIDO_OK, so the first failure skips the rest, including
  // the make_cred call, and is what gets returned.
  int r = fido_cred_set_type(cred, static_cast<int>(algorithm));
  if (r == FIDO_OK) r = fido_cred_set_clientdata_hash(cred, request.client_data_hash.data(), request.client_data_hash.size());
  // An empty rp or user name is passed as null, so the field is left unset rather than set to an
  // empty string.
  if (r == FIDO_OK) r = fido_cred_set_rp(cred, request.rp_id.c_str(), request.rp_name.empty() ? nullptr : request.rp_name.c_str());
  if (r == FIDO_OK) {
    r = fido_cred_set_user(cred, user.id.data(), user.id.size(), user.name.empty() ? nullptr : user.name.c_str(),
                           user.display_name.empty() ? nullptr : user.display_name.c_str(), nullptr);
  }
  for (const auto& id : request.exclude_credentials) {
    if (r == FIDO_OK) r = fido_cred_exclude(cred, id.data(), id.size());
  }
  // "preferred" asks only a key that can keep one, as the standard's client does.
  const bool resident = request.resident_key == SecurityKeyPreference::required ||
                        (request.resident_key == SecurityKeyPreference::preferred && keeps_discoverable());
  if (r == FIDO_OK && resident) r = fido_cred_set_rk(cred, FIDO_OPT_TRUE);
  if (r == FIDO_OK && request.hmac_secret_create && is_fido2()) r = fido_cred_set_extensions(cred, FIDO_EXT_HMAC_SECRET);
  // Built-in verification is asked for only when no PIN is given. With a PIN, the PIN is sent to
  // the key and uv is not set.
  if (r == FIDO_OK && with_uv && pin.empty()) r = fido_cred_set_uv(cred, FIDO_OPT_TRUE);
  if (r == FIDO_OK) r = fido_dev_make_cred(device_, cred, pin.empty() ? nullptr : pin.c_str());
  if (r == FIDO_OK) {
    out.credential_id = copy(fido_cred_id_ptr(cred), fido_cred_id_len(cred));
    out.authenticator_data = copy(fido_cred_authdata_raw_ptr(cred), fido_cred_authdata_raw_len(cred));
    // A null format from libfido2 is reported as "none".
    out.attestation_format = fido_cred_fmt(cred) != nullptr ? fido_cred_fmt(cred) : "none";
    out.attestation_statement = copy(fido_cred_attstmt_ptr(cred), fido_cred_attstmt_len(cred));
    // This records whether rk was requested, not what the key actually stored.
    out.discoverable = resident;
  }
  fido_cred_free(&cred);
  return r;
}

int FidoKey::get_assertion(const SecurityKeyRequest& request, bool with_uv, const std::string& pin,
                           std::vector<Assertion>& out) {
  fido_assert_t* assertion = fido_assert_new();
  if (assertion == nullptr) return FIDO_ERR_INTERNAL;
  int r = fido_assert_set_rp(assertion, request.rp_id.c_str());
  if (r == FIDO_OK) {
    r = fido_assert_set_clientdata_hash(assertion, request.client_data_hash.data(), request.client_data_hash.size());
  }
  for (const auto& id : request.allow_credentials) {
    if (r == FIDO_OK) r = fido_assert_allow_cred(assertion, id.data(), id.size());
  }
  // hmac-secret salts go only to FIDO2 keys. For other keys the extension is left out and no
  // hmac_secret is read back.
  const bool salts = request.hmac_salt1.has_value() && is_fido2();
  if (r == FIDO_OK && salts) {
    Bytes salt(request.hmac_salt1->begin(), request.hmac_salt1->end());
    // The second salt, when present, is appended to the first, and both go to the key as one
    // buffer.
    if (request.hmac_salt2) salt.insert(salt.end(), request.hmac_salt2->begin(), request.hmac_salt2->end());
    r = fido_assert_set_extensions(assertion, FIDO_EXT_HMAC_SECRET);
    if (r == FIDO_OK) r = fido_assert_set_hmac_salt(assertion, salt.data(), salt.size());
  }
  if (r == FIDO_OK && with_uv && pin.empty()) r = fido_assert_set_uv(assertion, FIDO_OPT_TRUE);
  if (r == FIDO_OK) r = fido_dev_get_assert(device_, assertion, pin.empty() ? nullptr : pin.c_str());
  if (r == FIDO_OK) {
    // A key holding several discoverable credentials for the rp can return several assertions;
    // each becomes one entry, which the ceremony can then offer as an account choice.
    for (std::size_t i = 0; i < fido_assert_count(assertion); ++i) {
      Assertion one;
      one.credential_id = copy(fido_assert_id_ptr(assertion, i), fido_assert_id_len(assertion, i));
      // Keys answering an allow list of one may leave the credential out.
      if (one.credential_id.empty() && request.allow_credentials.size() == 1) one.credential_id = request.allow_credentials[0];
      // Authenticator data is unwrapped from its CBOR byte string; malformed data leaves it empty.
      one.authenticator_data = unwrap_byte_string(fido_assert_authdata_ptr(assertion, i), fido_assert_authdata_len(assertion, i));
      one.signature = copy(fido_assert_sig_ptr(assertion, i), fido_assert_sig_len(assertion, i));
      one.user_handle = copy(fido_assert_user_id_ptr(assertion, i), fido_assert_user_id_len(assertion, i));
      if (const char* name = fido_assert_user_name(assertion, i)) one.user_name = name;
      if (const char* name = fido_assert_user_display_name(assertion, i)) one.user_display_name = name;
      if (salts) one.hmac_secret = copy(fido_assert_hmac_secret_ptr(assertion, i), fido_assert_hmac_secret_len(assertion, i));
      out.push_back(std::move(one));
    }
  }
  fido_assert_free(&assertion);
  return r;
}

}  // namespace kelvo::shell::gtk::security_key
