#pragma once
// Ends the run with a message when a property of the code under test fails, so
// libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kelvo::fuzz {

inline void require(bool holds, const char* property, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n%.*s\n", property, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace kelvo::fuzz
