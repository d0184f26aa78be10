#!/usr/bin/env bash
# Builds everything and runs every test: the full build with its unit, browser and
# end-to-end tests (under Xvfb, and again under headless mutter on Wayland), then the
# unit tests again under AddressSanitizer + UBSan, and again as portable C++ (clang,
# libc++, no GNU extensions), then the whole app under the sanitizers with a selection
# of the end-to-end tests. First it checks that nothing refers to a path outside the
# checkout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/check-checkout-paths.sh"
"$root/scripts/deps.sh"

jobs=$(nproc)
# The benchmarks are not tests: they are built on request (see the README).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_WERROR=ON -DKELVO_BENCH=OFF
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON -DKELVO_GUI=OFF \
      -DKELVO_BENCH=OFF -DKELVO_WERROR=ON
cmake --build build-asan -j "$jobs" --target kelvo_unit_tests

# The core and its unit tests as the closest stand-in for Apple's toolchain: clang
# with libc++, _GNU_SOURCE undefined, GoogleTest built from Debian's sources with
# the same flags.
cmake -S . -B build-portable -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_GUI=OFF -DKELVO_BENCH=OFF \
      -DKELVO_WERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKELVO_PORTABLE=ON \
      -DKELVO_GTEST_SOURCE=/usr/src/googletest
cmake --build build-portable -j "$jobs" --target kelvo_unit_tests

status=0
(cd build && ctest --output-on-failure --timeout 600) || status=1
# Conformance counts printed by the URL tests.
grep -h '^URL conformance' build/Testing/Temporary/LastTest.log 2>/dev/null || true

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -L unit --timeout 600) || status=1
unset ASAN_OPTIONS UBSAN_OPTIONS
(cd build-portable && ctest --output-on-failure -L unit --timeout 600) || status=1

# --- The whole app under AddressSanitizer, UBSan and LeakSanitizer, and the tests
# labelled "sanitized" against it: the end-to-end scenarios that reach most of the
# window process's code (tests/e2e/CMakeLists.txt lists them), the tray and shortcut
# tests, a short soak. A report in an app's log fails its test. The web-process
# extension is built without the sanitizers: it loads into the engine's own process.
# GLib's slice allocator would hide leaks in its pools, and Debian's libraries have no
# frame pointers, so every allocation is unwound in full. Suppressions name only the
# toolkit's own start-up state; the test sanitizer_suppressions checks that.
cmake -S . -B build-asan-gui -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON -DKELVO_GUI=ON \
      -DKELVO_BENCH=OFF -DKELVO_WERROR=ON
cmake --build build-asan-gui -j "$jobs" --target kelvo kelvo_glib_ptr_tests kelvo_tray_hotkey_tests
sanitized_start=$SECONDS
(cd build-asan-gui && G_SLICE=always-malloc G_DEBUG=gc-friendly \
   ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=20:abort_on_error=0 \
   LSAN_OPTIONS=suppressions="$root/tests/sanitizers/lsan-gui.supp":print_suppressions=0 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure -L sanitized --timeout 900) || status=1
echo "sanitized run: $((SECONDS - sanitized_start)) s"

# --- Fuzzing: every libFuzzer target for a few seconds, in a clang build of its own.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_GUI=OFF -DKELVO_TESTS=OFF -DKELVO_BENCH=OFF \
      -DKELVO_WERROR=ON
cmake --build build-fuzz -j "$jobs" --target kelvo_fuzzers
(cd build-fuzz && ctest --output-on-failure -L fuzz --timeout 600) || status=1
# --- end of fuzzing

exit $status
