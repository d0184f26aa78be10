// Serving packaged pages: time per serve_packaged_asset call (Brotli decompression plus
// content type and content-security-policy header) for every packaged file, next to
// decompression alone and the header work alone. Medians over batches.
//
//   bench_packaged_assets [--batches N] [--min-batch-ms MS]

#include "bridge/assets/packaged_assets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The work done by each timed call is added into g_sink, both while calibrating and while timing.
volatile std::size_t g_sink = 0;  // keeps the work from being optimised away

// Median time per call in nanoseconds: `batches` batches, each long enough to read.
double time_per_call(const std::function<std::size_t()>& call, int batches, double min_batch_ms) {
  // Calibration doubles per_batch until one batch lasts at least min_batch_ms, and that batch's
  // time is thrown away; at 1 µs per call and 30 ms this stops at 32768 calls, and a zero or
  // negative minimum stops at 1.
  long per_batch = 1;
  for (;;) {  // calibrate the batch length
    const auto start = Clock::now();
    for (long i = 0; i < per_batch; ++i) g_sink = g_sink + call();
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    if (took.count() >= min_batch_ms) break;
    per_batch *= 2;
  }
  // One mean per batch: the batch's nanoseconds divided by its call count.
  std::vector<double> per_call;
  for (int b = 0; b < batches; ++b) {
    const auto start = Clock::now();
    for (long i = 0; i < per_batch; ++i) g_sink = g_sink + call();
    const std::chrono::duration<double, std::nano> took = Clock::now() - start;
    per_call.push_back(took.count() / static_cast<double>(per_batch));
  }
  std::sort(per_call.begin(), per_call.end());
  // Index size/2 of the sorted means: the fifth of 9, the upper middle of an even count; main
  // keeps batches at least 1, so the vector has an element.
  return per_call[per_call.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int batches = 9;
  double min_batch_ms = 30;
  // Flags are read as name-value pairs, so a flag with no value after it is ignored, and an
  // unknown name skips the argument after it too.
  for (int i = 1; i + 1 < argc; i += 2) {
    // A count that atoi reads as zero or negative becomes 1.
    if (std::strcmp(argv[i], "--batches") == 0) batches = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--min-batch-ms") == 0) min_batch_ms = std::atof(argv[i + 1]);
  }

  std::printf("%-16s %8s %8s %12s %12s %12s %10s\n", "asset", "plain B", "packed B", "serve ns", "decomp ns",
              "headers ns", "serve MB/s");
  bool all_served = true;
  double total_serve = 0;
  // Each file is first served once as a check; a failed serve or a body whose size differs from
  // plain_size is reported, not timed, and makes the exit status 1.
  for (const kelvo::bridge::PackagedAsset& asset : kelvo::bridge::packaged_assets()) {
    const std::string key(asset.key);
    const auto served = kelvo::bridge::serve_packaged_asset(key);
    if (!served || served->body.size() != asset.plain_size) {
      std::printf("%-16s NOT SERVED\n", key.c_str());
      all_served = false;
      continue;
    }
    const double serve = time_per_call(
        [&key] {
          const auto answer = kelvo::bridge::serve_packaged_asset(key);
          return answer ? answer->body.size() + answer->content_type.size() : 0;
        },
        batches, min_batch_ms);
    const double decompress = time_per_call(
        [&asset] {
          const auto plain = kelvo::bridge::decompress_asset(asset);
          return plain.ok() ? plain.value().size() : 0;
        },
        batches, min_batch_ms);
    // Whether a content-security-policy was served decides if the header timing includes building
    // one, so it matches what the serve did.
    const bool html = served->content_security_policy.has_value();
    const double headers = time_per_call(
        [&asset, &key, html] {
          std::size_t n = kelvo::bridge::content_type_for(key).size();
          if (html) n += kelvo::bridge::content_security_policy_for(asset).size();
          return n;
        },
        batches, min_batch_ms);
    // Summing the per-file medians gives the last row, one pass over every file.
    total_serve += serve;
    // plain bytes per nanosecond times 1e3 is MB/s: 50000 bytes in 100000 ns gives 500.
    std::printf("%-16s %8zu %8zu %12.0f %12.0f %12.0f %10.1f\n", key.c_str(), asset.plain_size,
                asset.compressed.size(), serve, decompress, headers,
                static_cast<double>(asset.plain_size) / serve * 1e3);
  }
  std::printf("%-16s %8s %8s %12.0f   (one wizard load: every packaged file once)\n", "all files", "", "", total_serve);
  return all_served ? 0 : 1;
}
