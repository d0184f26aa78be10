/*
 * Computes SHA-256 through OpenSSL's EVP interface and Base64-encodes the digest.
 * script_hash_source wraps that text in the quoted 'sha256-…' form that a content policy accepts.
 */
#include "packer.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

namespace kelvo::packer {

std::string sha256_base64(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  unsigned int digest_size = 0;
  // A digest size other than 32 bytes also counts as failure, so the encode below always reads one
  // full digest.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1 ||
      digest_size != digest.size()) {
    throw PackError("SHA-256 failed");
  }
  // 32 bytes give 44 Base64 characters and EVP_EncodeBlock adds a terminating NUL.
  std::array<unsigned char, 45> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  // length counts only the encoded characters, so the trailing NUL is kept out of the string.
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

std::string script_hash_source(std::string_view script) {
  return "'sha256-" + sha256_base64(script) + "'";
}

}  // namespace kelvo::packer
