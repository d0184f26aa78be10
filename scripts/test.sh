#!/usr/bin/env bash
# Builds everything and runs every test: the full build with its unit, browser and
# end-to-end tests (under Xvfb, and again under headless mutter on Wayland), then the unit tests again under AddressSanitizer + UBSan, and
# again as portable C++ (clang, libc++, no GNU extensions). First it checks that
# nothing refers to a path outside the checkout.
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

# --- Fuzzing: every libFuzzer target for a few seconds, in a clang build of its own.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_GUI=OFF -DKELVO_TESTS=OFF -DKELVO_BENCH=OFF \
      -DKELVO_WERROR=ON
cmake --build build-fuzz -j "$jobs" --target kelvo_fuzzers
(cd build-fuzz && ctest --output-on-failure -L fuzz --timeout 600) || status=1
# --- end of fuzzing

exit $status
