#!/usr/bin/env bash
# Builds everything and runs every test: the full build with its unit, browser and
# end-to-end tests (under Xvfb, and again under headless mutter on Wayland), then the
# whole app under AddressSanitizer + UBSan + LeakSanitizer with its unit tests and a
# selection of the end-to-end tests, then the unit tests again as portable C++ (clang,
# libc++, no GNU extensions), then every fuzz target for a few seconds. First it checks
# that nothing refers to a path outside the checkout. Last it prints each stage's time.
# KELVO_TEST_JOBS sets how many CTest tests run at once (default 4: the end-to-end tests
# mostly wait for their window, and four keep two cores busy).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/check-checkout-paths.sh"
"$root/scripts/deps.sh"

# ccache keys on paths relative to the checkout, so another clone hits the same cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR-1}
jobs=$(nproc)
test_jobs=${KELVO_TEST_JOBS:-4}

status=0
summary=()
# stage NAME COMMAND...: runs COMMAND, notes its time and outcome; false if it failed.
stage() {
  local name=$1 started=$SECONDS outcome=passed
  shift
  echo "=== $name"
  if ! "$@"; then
    outcome=FAILED
    status=1
  fi
  summary+=("$(printf '%-34s %6d  %s' "$name" $((SECONDS - started)) "$outcome")")
  [ "$outcome" = passed ]
}
finish() {
  printf '\n%-34s %6s  %s\n' "stage" "seconds" "status"
  printf '%s\n' "${summary[@]}"
  printf '%-34s %6d  %s\n' "total" "$SECONDS" "$([ "$status" -eq 0 ] && echo passed || echo FAILED)"
  exit "$status"
}
# build DIR TARGETS -- CMAKE_OPTIONS...
build() {
  local dir=$1 targets=()
  shift
  while [ "$1" != "--" ]; do targets+=(--target "$1"); shift; done
  shift
  cmake -S . -B "$dir" -G Ninja -DKELVO_BENCH=OFF -DKELVO_WERROR=ON "$@" &&
    cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

# --- The full build (the benchmarks are not tests: they are built on request, see the
# README) and all its tests.
stage "build build/" build build -- -DCMAKE_BUILD_TYPE=RelWithDebInfo || finish
stage "ctest build/" ctest --test-dir build --output-on-failure --timeout 600 -j "$test_jobs" || true
# Conformance counts printed by the URL tests.
grep -h '^URL conformance' build/Testing/Temporary/LastTest.log 2>/dev/null || true

# --- The whole app under AddressSanitizer, UBSan and LeakSanitizer. The unit tests run
# against it with leak detection, then the tests labelled "sanitized": the end-to-end
# scenarios that reach most of the window process's code (tests/e2e/CMakeLists.txt
# lists them), the tray and shortcut tests, a short soak. A report in an app's log
# fails its test. The web-process extension is built without the sanitizers: it loads
# into the engine's own process. GLib's slice allocator would hide leaks in its pools,
# and Debian's libraries have no frame pointers, so every allocation is unwound in
# full. Suppressions name only the toolkit's own start-up state; the test
# sanitizer_suppressions checks that.
stage "build build-asan-gui/" build build-asan-gui kelvo kelvo_unit_tests kelvo_glib_ptr_tests \
  kelvo_tray_hotkey_tests -- -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON -DKELVO_GUI=ON || finish
stage "unit tests, sanitized" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan-gui --output-on-failure -R '^unit$' --timeout 600 || true
stage "ctest -L sanitized" env G_SLICE=always-malloc G_DEBUG=gc-friendly \
  ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=20:abort_on_error=0 \
  LSAN_OPTIONS=suppressions="$root/tests/sanitizers/lsan-gui.supp":print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan-gui --output-on-failure -L sanitized --timeout 900 -j "$test_jobs" || true

# --- The core and its unit tests as the closest stand-in for Apple's toolchain: clang
# with libc++, _GNU_SOURCE undefined, GoogleTest built from Debian's sources with the
# same flags.
stage "build build-portable/" build build-portable kelvo_unit_tests -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVO_GUI=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKELVO_PORTABLE=ON \
  -DKELVO_GTEST_SOURCE=/usr/src/googletest || finish
stage "unit tests, portable" ctest --test-dir build-portable --output-on-failure -L unit --timeout 600 || true

# --- Fuzzing: every libFuzzer target for a few seconds, in a clang build of its own.
stage "build build-fuzz/" build build-fuzz kelvo_fuzzers -- -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_GUI=OFF \
  -DKELVO_TESTS=OFF || finish
stage "fuzz" ctest --test-dir build-fuzz --output-on-failure -L fuzz --timeout 600 -j "$jobs" || true

finish
