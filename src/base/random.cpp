#include "base/random.h"

#include <sys/random.h>

#include <algorithm>

namespace kelvo {

bool fill_random(std::span<std::uint8_t> bytes) {
  // getentropy (Linux and macOS alike) gives at most 256 bytes a call.
  constexpr std::size_t kMaxChunk = 256;
  while (!bytes.empty()) {
    const std::size_t chunk = std::min(bytes.size(), kMaxChunk);
    if (::getentropy(bytes.data(), chunk) != 0) return false;
    bytes = bytes.subspan(chunk);
  }
  return true;
}

}  // namespace kelvo
