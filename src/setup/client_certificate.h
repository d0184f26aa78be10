#pragma once
// The certificate the user chose to show the stored server when it asks for one:
// where it is (a PKCS#11 URI or a file path), never a PIN, passphrase or key. Kept in
// a file of Kelvo's own beside settings.json, readable by the user only, and
// forgotten with the server.

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::setup {

enum class CertificateSource { token, file };

struct ClientCertificate {
  std::string origin;  // the server it is shown to
  CertificateSource source = CertificateSource::token;
  std::string location;  // token: the certificate's pkcs11: URI; file: the file's path
  std::string key;       // token: the private key's pkcs11: URI; file: a PEM key file, or empty
  std::string label;     // the subject, as shown to the user
  bool operator==(const ClientCertificate&) const = default;
};

// "client-certificate.json" beside settings.json.
std::filesystem::path client_certificate_path(const std::filesystem::path& settings_file);

// Nothing when the text is not a whole record.
std::optional<ClientCertificate> parse_client_certificate(std::string_view text);
std::string serialize_client_certificate(const ClientCertificate& certificate);

std::optional<ClientCertificate> load_client_certificate(const std::filesystem::path& file);
// Written with mode 0600.
Status save_client_certificate(const std::filesystem::path& file, const ClientCertificate& certificate);
// A missing file is success.
Status forget_client_certificate(const std::filesystem::path& file);

}  // namespace kelvo::setup
