/*
 * Reads and writes the chosen client-certificate record as a small JSON object in its own file.
 * load reads at most kMaxFileBytes and hands the text to parse_client_certificate, which requires
 * five string fields and checks location and key against the source. save serializes and replaces
 * the file with private permissions; forget removes it.
 */
#include "setup/client_certificate.h"

#include "base/files.h"
#include "json/json.h"

#include <string>

namespace kelvo::setup {
namespace {

// A URI and a path; anything far larger is no record.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

constexpr std::string_view source_name(CertificateSource source) {
  return source == CertificateSource::token ? "token" : "file";
}

}  // namespace

std::filesystem::path client_certificate_path(const std::filesystem::path& settings_file) {
  return settings_file.parent_path() / "client-certificate.json";
}

std::optional<ClientCertificate> parse_client_certificate(std::string_view text) {
  // Anything that does not parse to a JSON object is no record.
  const std::optional<json::Document> document = json::parse_document(text, {4, kMaxFileBytes});
  if (!document || !document->value.is_object()) return std::nullopt;
  const json::Json& object = document->value;
  ClientCertificate certificate;
  std::string source;
  // All five fields must be present and strings, or the record is rejected; other fields are
  // ignored.
  for (auto [name, field] : {std::pair{"origin", &certificate.origin}, std::pair{"source", &source},
                             std::pair{"location", &certificate.location}, std::pair{"key", &certificate.key},
                             std::pair{"label", &certificate.label}}) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    *field = found->get<std::string>();
  }
  if (source == source_name(CertificateSource::token)) {
    certificate.source = CertificateSource::token;
    // Token: both the certificate and its key must be pkcs11: URIs. File: an absolute certificate
    // path and, if given, an absolute key path, so "/etc/kelvo/cert.pem" passes and "cert.pem"
    // fails.
    if (!certificate.location.starts_with("pkcs11:") || !certificate.key.starts_with("pkcs11:")) return std::nullopt;
  } else if (source == source_name(CertificateSource::file)) {
    certificate.source = CertificateSource::file;
    if (!std::filesystem::path(certificate.location).is_absolute()) return std::nullopt;
    if (!certificate.key.empty() && !std::filesystem::path(certificate.key).is_absolute()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (certificate.origin.empty() || certificate.location.empty()) return std::nullopt;
  return certificate;
}

std::string serialize_client_certificate(const ClientCertificate& certificate) {
  json::Json object = json::Json::object();
  object["origin"] = certificate.origin;
  object["source"] = std::string(source_name(certificate.source));
  object["location"] = certificate.location;
  object["key"] = certificate.key;
  object["label"] = certificate.label;
  // Writes source as "token" or "file", the same strings parse accepts, as one line ending in a
  // newline.
  return json::write_compact(object) + "\n";
}

std::optional<ClientCertificate> load_client_certificate(const std::filesystem::path& file) {
  const std::optional<std::string> text = read_small_file(file, kMaxFileBytes);
  if (!text) return std::nullopt;
  return parse_client_certificate(*text);
}

Status save_client_certificate(const std::filesystem::path& file, const ClientCertificate& certificate) {
  // A nonzero errno from the file helper becomes its text.
  if (const int error = replace_private_file(file, serialize_client_certificate(certificate)); error != 0) {
    return Error{os_error_text(error)};
  }
  return Ok{};
}

Status forget_client_certificate(const std::filesystem::path& file) {
  if (const int error = remove_file(file); error != 0) return Error{os_error_text(error)};
  return Ok{};
}

}  // namespace kelvo::setup
