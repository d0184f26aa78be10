#pragma once
// The certificates on the PKCS#11 tokens the system knows: the modules p11-kit has
// registered (the user's own configuration included), read without logging in.

#include <optional>
#include <string>
#include <vector>

namespace kelvo::shell::gtk::client_certificate {

struct TokenCertificate {
  std::vector<unsigned char> der;
  std::string uri;      // the certificate's pkcs11: URI
  std::string key_uri;  // its private key's: same token, same id
  std::string subject;
  std::string issuer;
  std::string expires;  // "YYYY-MM-DD"
  std::string token;    // the token's label
};

// Leaf certificates only, from every token present; the trust modules' authorities
// are not offered. Blocks while the modules load: call it when a prompt opens.
std::vector<TokenCertificate> token_certificates();

// The DER bytes of the certificate `uri` names, read without logging in; empty when
// no token present holds it.
std::vector<unsigned char> token_certificate_der(const std::string& uri);

// What the token holding `uri` says of its user PIN now.
enum class PinState { unknown, ok, count_low, final_try, locked };
PinState token_pin_state(const std::string& uri);
// The token's label as `uri` names it; empty when it names none.
std::string token_label(const std::string& uri);

// What a certificate says of itself, from its DER bytes; nothing when it is no
// certificate.
struct CertificateText {
  std::string subject;
  std::string issuer;
  std::string expires;  // "YYYY-MM-DD"
  long long not_after = 0;  // seconds since the epoch
  bool authority = false;
};
std::optional<CertificateText> describe_certificate(const unsigned char* der, std::size_t size);

}  // namespace kelvo::shell::gtk::client_certificate
