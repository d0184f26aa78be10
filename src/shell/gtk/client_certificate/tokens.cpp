/*
 * Finds client certificates on PKCS#11 tokens through p11-kit without logging in, and describes
 * certificates with GnuTLS. Each public lookup loads and initialises the registered modules afresh
 * through with_modules, which skips trust-policy modules and finalises them all once the callback
 * returns. token_certificates walks every slot with a token, searches for certificate objects in a
 * serial session, and pairs each leaf certificate with a private-key URI on the same token with
 * the same id. token_certificate_der and token_pin_state parse a pkcs11: URI and take their answer
 * from the first token it matches, while token_label reads the URI alone.
 */
#include "shell/gtk/client_certificate/tokens.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <p11-kit/uri.h>

#include <ctime>
#include <memory>

namespace kelvo::shell::gtk::client_certificate {
namespace {

// A token with many objects is read in batches of this size.
constexpr CK_ULONG kBatch = 32;

// PKCS#11 text fields are fixed-size and padded, so trailing spaces and NULs are trimmed; a
// 32-byte label "Work" followed by 28 spaces becomes "Work".
std::string padded(const unsigned char* text, std::size_t size) {
  std::string out(reinterpret_cast<const char*>(text), size);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  return out;
}

// Uses the two-call PKCS#11 pattern: the call with a null pValue reports the length, and the
// second fills the buffer. A failure, an unavailable attribute and an empty value all give an
// empty vector, which callers treat as missing.
std::vector<unsigned char> attribute(CK_FUNCTION_LIST* module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                     CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE query{type, nullptr, 0};
  if (module->C_GetAttributeValue(session, object, &query, 1) != CKR_OK || query.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
    return {};
  }
  std::vector<unsigned char> value(query.ulValueLen);
  query.pValue = value.data();
  if (module->C_GetAttributeValue(session, object, &query, 1) != CKR_OK) return {};
  // The second call may report a shorter length than the first, so the vector is trimmed to it.
  value.resize(query.ulValueLen);
  return value;
}

// The whole token info goes into the URI, so it names the token, while the class and id pick the
// object. The certificate URI and the key URI differ only in the class. An empty string means
// formatting failed.
std::string object_uri(const CK_TOKEN_INFO& token, CK_OBJECT_CLASS object_class, const std::vector<unsigned char>& id) {
  std::unique_ptr<P11KitUri, void (*)(P11KitUri*)> uri(p11_kit_uri_new(), p11_kit_uri_free);
  *p11_kit_uri_get_token_info(uri.get()) = token;
  CK_ATTRIBUTE class_attribute{CKA_CLASS, &object_class, sizeof object_class};
  p11_kit_uri_set_attribute(uri.get(), &class_attribute);
  if (!id.empty()) {
    CK_ATTRIBUTE id_attribute{CKA_ID, const_cast<unsigned char*>(id.data()), id.size()};
    p11_kit_uri_set_attribute(uri.get(), &id_attribute);
  }
  char* text = nullptr;
  if (p11_kit_uri_format(uri.get(), P11_KIT_URI_FOR_OBJECT_ON_TOKEN, &text) != P11_KIT_URI_OK) return {};
  std::string out(text);
  free(text);
  return out;
}

// Runs `each` with every module that is no trust store, initialised, then releases them.
template <typename Each>
void with_modules(Each each) {
  // On failure no module is visited, so callers return their empty or unknown result.
  CK_FUNCTION_LIST** modules = p11_kit_modules_load_and_initialize(0);
  if (modules == nullptr) return;
  for (CK_FUNCTION_LIST** module = modules; *module != nullptr; ++module) {
    // Modules with trust-policy "yes" are trust stores, so their authority certificates never
    // reach the callback.
    char* trust = p11_kit_config_option(*module, "trust-policy");
    const bool trust_store = trust != nullptr && std::string(trust) == "yes";
    free(trust);
    if (!trust_store) each(*module);
  }
  p11_kit_modules_finalize_and_release(modules);
}

// CK_TRUE limits the list to slots holding a token. The count may shrink between the two calls, so
// the vector is resized to the second count.
std::vector<CK_SLOT_ID> slots_with_tokens(CK_FUNCTION_LIST* module) {
  CK_ULONG count = 0;
  if (module->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) return {};
  std::vector<CK_SLOT_ID> slots(count);
  if (module->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return {};
  slots.resize(count);
  return slots;
}

}  // namespace

std::optional<CertificateText> describe_certificate(const unsigned char* der, std::size_t size) {
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) < 0) return std::nullopt;
  std::unique_ptr<gnutls_x509_crt_int, void (*)(gnutls_x509_crt_t)> owned(crt, gnutls_x509_crt_deinit);
  gnutls_datum_t data{const_cast<unsigned char*>(der), static_cast<unsigned int>(size)};
  if (gnutls_x509_crt_import(crt, &data, GNUTLS_X509_FMT_DER) < 0) return std::nullopt;
  CertificateText out;
  gnutls_datum_t dn{};
  // Flags 0 yield the DN as a string; the buffer GnuTLS allocates is freed right after copying.
  if (gnutls_x509_crt_get_dn3(crt, &dn, 0) >= 0) {
    out.subject.assign(reinterpret_cast<const char*>(dn.data), dn.size);
    gnutls_free(dn.data);
  }
  if (gnutls_x509_crt_get_issuer_dn3(crt, &dn, 0) >= 0) {
    out.issuer.assign(reinterpret_cast<const char*>(dn.data), dn.size);
    gnutls_free(dn.data);
  }
  const time_t until = gnutls_x509_crt_get_expiration_time(crt);
  out.not_after = static_cast<long long>(until);
  std::tm utc{};
  char date[16] = {};
  // A failed expiry read gives -1, which leaves `expires` empty. Sixteen bytes fit "YYYY-MM-DD"
  // and its NUL; a time of 0 prints "1970-01-01".
  if (until != static_cast<time_t>(-1) && gmtime_r(&until, &utc) != nullptr) std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  out.expires = date;
  unsigned int critical = 0;
  unsigned int ca = 0;
  int path_length = 0;
  // Only a basic-constraints extension with the CA flag set marks an authority; a certificate
  // without the extension counts as a leaf.
  out.authority = gnutls_x509_crt_get_basic_constraints(crt, &critical, &ca, &path_length) >= 0 && ca != 0;
  return out;
}

std::vector<TokenCertificate> token_certificates() {
  std::vector<TokenCertificate> found;
  with_modules([&found](CK_FUNCTION_LIST* module) {
    for (CK_SLOT_ID slot : slots_with_tokens(module)) {
      CK_TOKEN_INFO token{};
      if (module->C_GetTokenInfo(slot, &token) != CKR_OK) continue;
      CK_SESSION_HANDLE session = 0;
      if (module->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) continue;
      CK_OBJECT_CLASS certificate_class = CKO_CERTIFICATE;
      CK_ATTRIBUTE search{CKA_CLASS, &certificate_class, sizeof certificate_class};
      std::vector<CK_OBJECT_HANDLE> objects;
      if (module->C_FindObjectsInit(session, &search, 1) == CKR_OK) {
        CK_OBJECT_HANDLE batch[kBatch];
        CK_ULONG count = 0;
        // Batches are read until one comes back empty, so 70 certificates arrive as 32, 32, 6,
        // then 0.
        while (module->C_FindObjects(session, batch, kBatch, &count) == CKR_OK && count > 0) {
          objects.insert(objects.end(), batch, batch + count);
        }
        // A session holds one search at a time; it is closed here, after every handle is gathered
        // and before any attribute is read.
        module->C_FindObjectsFinal(session);
      }
      for (CK_OBJECT_HANDLE object : objects) {
        const std::vector<unsigned char> der = attribute(module, session, object, CKA_VALUE);
        const std::vector<unsigned char> id = attribute(module, session, object, CKA_ID);
        // Without an id there is no way to pair the certificate with its key, so it is skipped.
        if (der.empty() || id.empty()) continue;
        const std::optional<CertificateText> text = describe_certificate(der.data(), der.size());
        if (!text || text->authority) continue;
        TokenCertificate entry{der, object_uri(token, CKO_CERTIFICATE, id), object_uri(token, CKO_PRIVATE_KEY, id),
                               text->subject, text->issuer, text->expires,
                               padded(token.label, sizeof token.label)};
        // An entry whose URI failed to format is dropped.
        if (!entry.uri.empty() && !entry.key_uri.empty()) found.push_back(std::move(entry));
      }
      module->C_CloseSession(session);
    }
  });
  return found;
}

std::vector<unsigned char> token_certificate_der(const std::string& uri) {
  std::unique_ptr<P11KitUri, void (*)(P11KitUri*)> parsed(p11_kit_uri_new(), p11_kit_uri_free);
  if (p11_kit_uri_parse(uri.c_str(), P11_KIT_URI_FOR_OBJECT_ON_TOKEN, parsed.get()) != P11_KIT_URI_OK) return {};
  CK_ATTRIBUTE* id = p11_kit_uri_get_attribute(parsed.get(), CKA_ID);
  if (id == nullptr) return {};
  std::vector<unsigned char> found;
  with_modules([&](CK_FUNCTION_LIST* module) {
    for (CK_SLOT_ID slot : slots_with_tokens(module)) {
      CK_TOKEN_INFO token{};
      // Once the bytes are found, the remaining slots are skipped, though with_modules still
      // visits every module.
      if (!found.empty() || module->C_GetTokenInfo(slot, &token) != CKR_OK) continue;
      if (p11_kit_uri_match_token_info(parsed.get(), &token) == 0) continue;
      CK_SESSION_HANDLE session = 0;
      if (module->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) continue;
      CK_OBJECT_CLASS certificate_class = CKO_CERTIFICATE;
      // The copied id attribute still points into `parsed`, which lives until this function
      // returns.
      CK_ATTRIBUTE search[] = {{CKA_CLASS, &certificate_class, sizeof certificate_class}, *id};
      if (module->C_FindObjectsInit(session, search, 2) == CKR_OK) {
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG count = 0;
        // At most one handle is asked for, and the first certificate matching the class and id
        // wins.
        if (module->C_FindObjects(session, &object, 1, &count) == CKR_OK && count == 1) {
          found = attribute(module, session, object, CKA_VALUE);
        }
        module->C_FindObjectsFinal(session);
      }
      module->C_CloseSession(session);
    }
  });
  return found;
}

PinState token_pin_state(const std::string& uri) {
  std::unique_ptr<P11KitUri, void (*)(P11KitUri*)> parsed(p11_kit_uri_new(), p11_kit_uri_free);
  if (p11_kit_uri_parse(uri.c_str(), P11_KIT_URI_FOR_TOKEN, parsed.get()) != P11_KIT_URI_OK) return PinState::unknown;
  PinState state = PinState::unknown;
  with_modules([&](CK_FUNCTION_LIST* module) {
    for (CK_SLOT_ID slot : slots_with_tokens(module)) {
      CK_TOKEN_INFO token{};
      // The first matching token decides. Its flags are checked from worst to best, so a locked
      // PIN outranks final-try, which outranks count-low.
      if (state != PinState::unknown || module->C_GetTokenInfo(slot, &token) != CKR_OK) continue;
      if (p11_kit_uri_match_token_info(parsed.get(), &token) == 0) continue;
      if ((token.flags & CKF_USER_PIN_LOCKED) != 0) {
        state = PinState::locked;
      } else if ((token.flags & CKF_USER_PIN_FINAL_TRY) != 0) {
        state = PinState::final_try;
      } else if ((token.flags & CKF_USER_PIN_COUNT_LOW) != 0) {
        state = PinState::count_low;
      } else {
        state = PinState::ok;
      }
    }
  });
  return state;
}

std::string token_label(const std::string& uri) {
  std::unique_ptr<P11KitUri, void (*)(P11KitUri*)> parsed(p11_kit_uri_new(), p11_kit_uri_free);
  if (p11_kit_uri_parse(uri.c_str(), P11_KIT_URI_FOR_TOKEN, parsed.get()) != P11_KIT_URI_OK) return {};
  // The label comes from the URI alone, and no module is loaded for it.
  const CK_TOKEN_INFO* token = p11_kit_uri_get_token_info(parsed.get());
  return token != nullptr ? padded(token->label, sizeof token->label) : std::string();
}

}  // namespace kelvo::shell::gtk::client_certificate
