#pragma once
// The CBOR that security keys speak (RFC 8949, definite lengths only): enough to
// read authenticator data's public key and extensions, and to write the attestation
// object. Input is bounded: nesting depth and item count, with an error, never a
// crash.

#include "webauthn/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo::webauthn::cbor {

struct Value;
using Array = std::vector<Value>;
using Map = std::vector<std::pair<Value, Value>>;  // in the order written or read

struct Null {
  friend bool operator==(Null, Null) = default;
};

struct Value {
  // Integers are kept as int64; CBOR integers beyond its range are refused.
  std::variant<std::int64_t, Bytes, std::string, Array, Map, bool, Null> data;

  Value() : data(Null{}) {}
  Value(std::int64_t v) : data(v) {}                // NOLINT: implicit by design
  Value(int v) : data(std::int64_t{v}) {}           // NOLINT
  Value(Bytes v) : data(std::move(v)) {}            // NOLINT
  Value(std::string v) : data(std::move(v)) {}      // NOLINT
  Value(const char* v) : data(std::string(v)) {}    // NOLINT
  Value(Array v) : data(std::move(v)) {}            // NOLINT
  Value(Map v) : data(std::move(v)) {}              // NOLINT
  Value(bool v) : data(v) {}                        // NOLINT

  [[nodiscard]] const std::int64_t* integer() const { return std::get_if<std::int64_t>(&data); }
  [[nodiscard]] const Bytes* bytes() const { return std::get_if<Bytes>(&data); }
  [[nodiscard]] const std::string* text() const { return std::get_if<std::string>(&data); }
  [[nodiscard]] const Array* array() const { return std::get_if<Array>(&data); }
  [[nodiscard]] const Map* map() const { return std::get_if<Map>(&data); }
  [[nodiscard]] const bool* boolean() const { return std::get_if<bool>(&data); }

  // A map's value under an integer or text key; nothing when absent or not a map.
  [[nodiscard]] const Value* find(std::int64_t key) const;
  [[nodiscard]] const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;
};

Bytes encode(const Value& value);

struct Decoded {
  Value value;
  std::size_t consumed = 0;  // bytes the first item took
};

struct Limits {
  std::size_t max_depth = 16;
  std::size_t max_items = 4096;  // array elements and map pairs, all levels together
};

// Reads the first item of `input`; what follows it is left to the caller.
std::optional<Decoded> decode_prefix(std::span<const std::uint8_t> input, const Limits& limits = {});
// Reads exactly one item that fills `input`.
std::optional<Value> decode(std::span<const std::uint8_t> input, const Limits& limits = {});

}  // namespace kelvo::webauthn::cbor
