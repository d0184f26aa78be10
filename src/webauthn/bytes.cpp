/*
 * Converts between bytes and unpadded base64url text and computes SHA-256 through OpenSSL. The
 * encoder packs three bytes into 24 bits and emits four 6-bit digits, then two or three digits for
 * a 1- or 2-byte tail. The decoder runs the other way, shifting 6 bits at a time into a buffer and
 * taking out a byte whenever 8 bits are held.
 */
#include "webauthn/bytes.h"

#include <openssl/sha.h>

#include <array>

namespace kelvo::webauthn {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64url(std::span<const std::uint8_t> bytes) {
  std::string out;
  // One input byte gives 2 digits and two bytes give 3: (1*4+2)/3 = 2 and (2*4+2)/3 = 3.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16U) | (std::uint32_t{bytes[i + 1]} << 8U) | bytes[i + 2];
    out += kAlphabet[(n >> 18U) & 63U];
    out += kAlphabet[(n >> 12U) & 63U];
    out += kAlphabet[(n >> 6U) & 63U];
    out += kAlphabet[n & 63U];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16U;
    out += kAlphabet[(n >> 18U) & 63U];
    out += kAlphabet[(n >> 12U) & 63U];
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16U) | (std::uint32_t{bytes[i + 1]} << 8U);
    out += kAlphabet[(n >> 18U) & 63U];
    out += kAlphabet[(n >> 12U) & 63U];
    out += kAlphabet[(n >> 6U) & 63U];
  }
  return out;
}

std::optional<Bytes> from_base64url(std::string_view text) {
  // A single digit carries only 6 bits, which is less than a byte, so lengths of the form 4k+1
  // cannot be valid.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  unsigned bits = 0;
  for (const char c : text) {
    const int value = digit_value(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6U) | static_cast<std::uint32_t>(value);
    bits += 6;
    // bits never exceeds 12, so the bits shifted off the top of buffer are ones already emitted.
    // For example, "QQ" gives buffer 1040 and bits 12, then byte (1040 >> 4) & 0xFF = 65 with 4
    // leftover zero bits.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFFU));
    }
  }
  // Leftover bits must be zero, so every byte string has exactly one spelling.
  if ((buffer & ((1U << bits) - 1U)) != 0) return std::nullopt;
  return out;
}

Bytes sha256(std::span<const std::uint8_t> bytes) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

}  // namespace kelvo::webauthn
