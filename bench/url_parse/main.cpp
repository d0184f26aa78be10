// Parses every input of urltestdata.json (against its base) for a fixed number of
// rounds and prints the mean time per URL.
// Usage: bench_url_parse [path/to/urltestdata.json]

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "url/url.h"

namespace {

constexpr int kRounds = 2000;

struct Case {
  std::string input;
  std::optional<kelvo::url::Url> base;
};

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : KELVO_URL_TEST_DATA;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto data = kelvo::json::Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!data.is_array()) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }

  std::vector<Case> cases;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    Case c{test["input"].get<std::string>(), std::nullopt};
    if (test["base"].is_string()) {
      c.base = kelvo::url::parse(test["base"].get<std::string>());
      if (!c.base) continue;  // the case fails before its input is read
    }
    cases.push_back(std::move(c));
  }

  // Keeps the optimiser from dropping the parses.
  std::size_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (const Case& c : cases) {
      auto url = kelvo::url::parse(c.input, c.base ? &*c.base : nullptr);
      if (url) sink += url->scheme().size();
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  const double parses = static_cast<double>(cases.size()) * kRounds;
  std::printf("%zu URLs x %d rounds: %.1f ns per URL (checksum %zu)\n", cases.size(), kRounds, ns / parses, sink);
  return 0;
}
