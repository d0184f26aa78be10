/*
 * Reads and writes the definite-length CBOR subset held by Value: integers, byte and text strings,
 * arrays, maps, booleans and null. Encoding walks a Value recursively and writes each item with
 * the shortest head for its length or number. Decoding uses a Reader that keeps a cursor into the
 * input and a running item total. Each item read checks the bounds before taking bytes, and
 * refuses input that breaks the depth or item-count limits. decode_prefix reads one item and
 * reports how many bytes it used, and decode also requires that count to equal the input size.
 */
#include "webauthn/cbor.h"

#include <limits>

namespace kelvo::webauthn::cbor {
namespace {

void write_head(Bytes& out, std::uint8_t major, std::uint64_t argument) {
  const auto type = static_cast<std::uint8_t>(major << 5U);
  if (argument < 24) {
    out.push_back(static_cast<std::uint8_t>(type | argument));
    return;
  }
  // The narrowest width that holds the argument is chosen. For example, 500 is above 0xFF but fits
  // 0xFFFF, so major 0 writes 0x19 0x01 0xF4.
  int width = 8;
  std::uint8_t info = 27;
  if (argument <= 0xFF) {
    width = 1;
    info = 24;
  } else if (argument <= 0xFFFF) {
    width = 2;
    info = 25;
  } else if (argument <= 0xFFFFFFFF) {
    width = 4;
    info = 26;
  }
  out.push_back(static_cast<std::uint8_t>(type | info));
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>((argument >> static_cast<unsigned>(shift)) & 0xFFU));
  }
}

void write(Bytes& out, const Value& value) {
  if (const auto* n = value.integer()) {
    if (*n >= 0) {
      write_head(out, 0, static_cast<std::uint64_t>(*n));
    } else {
      // CBOR stores a negative n as -1 - n; writing -(n + 1) cannot overflow even for the smallest
      // int64, and -1 becomes argument 0.
      write_head(out, 1, static_cast<std::uint64_t>(-(*n + 1)));
    }
  } else if (const auto* b = value.bytes()) {
    write_head(out, 2, b->size());
    out.insert(out.end(), b->begin(), b->end());
  } else if (const auto* t = value.text()) {
    write_head(out, 3, t->size());
    out.insert(out.end(), t->begin(), t->end());
  } else if (const auto* a = value.array()) {
    write_head(out, 4, a->size());
    for (const Value& item : *a) write(out, item);
  } else if (const auto* m = value.map()) {
    write_head(out, 5, m->size());
    for (const auto& [key, item] : *m) {
      write(out, key);
      write(out, item);
    }
  } else if (const auto* flag = value.boolean()) {
    // RFC 8949's simple values: 0xF5 true, 0xF4 false, and 0xF6 null for the Null alternative.
    out.push_back(*flag ? 0xF5 : 0xF4);
  } else {
    out.push_back(0xF6);
  }
}

class Reader {
 public:
  Reader(std::span<const std::uint8_t> input, const Limits& limits) : input_(input), limits_(limits) {}

  std::optional<Value> item(std::size_t depth) {
    // Each nesting level passes depth + 1, so the limit caps recursion before any byte of the item
    // is read.
    if (depth > limits_.max_depth) return std::nullopt;
    if (pos_ >= input_.size()) return std::nullopt;
    const std::uint8_t initial = input_[pos_++];
    const auto major = static_cast<std::uint8_t>(initial >> 5U);
    const auto info = static_cast<std::uint8_t>(initial & 0x1FU);
    if (major == 7) {
      if (info == 20) return Value(false);
      if (info == 21) return Value(true);
      if (info == 22) return Value();
      return std::nullopt;  // undefined, floats, simple values: no key sends them here
    }
    std::optional<std::uint64_t> argument = read_argument(info);
    if (!argument) return std::nullopt;
    switch (major) {
      case 0:
        // Arguments above the int64 maximum are refused so that both signs fit the int64 that
        // Value holds.
        if (*argument > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return Value(static_cast<std::int64_t>(*argument));
      case 1:
        if (*argument > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return Value(-1 - static_cast<std::int64_t>(*argument));
      case 2: {
        // The remaining-byte count is computed without overflow because pos_ never passes
        // input_.size().
        if (*argument > input_.size() - pos_) return std::nullopt;
        Bytes bytes(input_.begin() + static_cast<std::ptrdiff_t>(pos_),
                    input_.begin() + static_cast<std::ptrdiff_t>(pos_ + *argument));
        pos_ += *argument;
        return Value(std::move(bytes));
      }
      case 3: {
        if (*argument > input_.size() - pos_) return std::nullopt;
        std::string text(reinterpret_cast<const char*>(input_.data() + pos_), *argument);
        pos_ += *argument;
        return Value(std::move(text));
      }
      case 4: {
        if (!count(*argument)) return std::nullopt;
        Array array;
        for (std::uint64_t i = 0; i < *argument; ++i) {
          std::optional<Value> element = item(depth + 1);
          if (!element) return std::nullopt;
          array.push_back(std::move(*element));
        }
        return Value(std::move(array));
      }
      case 5: {
        if (!count(*argument)) return std::nullopt;
        Map map;
        for (std::uint64_t i = 0; i < *argument; ++i) {
          // A map is read as key then value for each pair, in input order; duplicate keys are kept
          // as they appear.
          std::optional<Value> key = item(depth + 1);
          if (!key) return std::nullopt;
          std::optional<Value> element = item(depth + 1);
          if (!element) return std::nullopt;
          map.emplace_back(std::move(*key), std::move(*element));
        }
        return Value(std::move(map));
      }
      default:
        return std::nullopt;  // tags
    }
  }

  [[nodiscard]] std::size_t position() const { return pos_; }

 private:
  std::optional<std::uint64_t> read_argument(std::uint8_t info) {
    if (info < 24) return info;
    if (info > 27) return std::nullopt;  // reserved, or an indefinite length
    // Additional info 24 to 27 selects 1, 2, 4 or 8 argument bytes, read big-endian.
    const std::size_t width = std::size_t{1} << (info - 24U);
    if (width > input_.size() - pos_) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8U) | input_[pos_++];
    return value;
  }

  // Every element takes at least one byte, so a count beyond what is left is a lie.
  bool count(std::uint64_t n) {
    // items_ totals elements across every level, so many small nested arrays still count against
    // max_items.
    if (n > input_.size() - pos_) return false;
    items_ += static_cast<std::size_t>(n);
    return items_ <= limits_.max_items;
  }

  std::span<const std::uint8_t> input_;
  const Limits& limits_;
  std::size_t pos_ = 0;
  std::size_t items_ = 0;
};

}  // namespace

// A linear scan that returns the first pair whose key is an integer equal to key; text keys are
// skipped.
const Value* Value::find(std::int64_t key) const {
  const Map* entries = map();
  if (entries == nullptr) return nullptr;
  for (const auto& [k, v] : *entries) {
    if (const auto* n = k.integer(); n != nullptr && *n == key) return &v;
  }
  return nullptr;
}

const Value* Value::find(std::string_view key) const {
  const Map* entries = map();
  if (entries == nullptr) return nullptr;
  for (const auto& [k, v] : *entries) {
    if (const auto* t = k.text(); t != nullptr && *t == key) return &v;
  }
  return nullptr;
}

Bytes encode(const Value& value) {
  Bytes out;
  write(out, value);
  return out;
}

std::optional<Decoded> decode_prefix(std::span<const std::uint8_t> input, const Limits& limits) {
  Reader reader(input, limits);
  std::optional<Value> value = reader.item(0);
  if (!value) return std::nullopt;
  return Decoded{std::move(*value), reader.position()};
}

std::optional<Value> decode(std::span<const std::uint8_t> input, const Limits& limits) {
  std::optional<Decoded> decoded = decode_prefix(input, limits);
  // The decode is refused when bytes follow the item, so the input must hold exactly one item.
  if (!decoded || decoded->consumed != input.size()) return std::nullopt;
  return std::move(decoded->value);
}

}  // namespace kelvo::webauthn::cbor
