#pragma once
// Random bytes from the operating system's entropy source.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvo {

// Fills `bytes`; false when the source cannot be read.
[[nodiscard]] bool fill_random(std::span<std::uint8_t> bytes);

}  // namespace kelvo
