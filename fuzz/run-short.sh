#!/usr/bin/env bash
# Runs every fuzz target briefly: first its fixed extreme inputs once each, then
# libFuzzer for FUZZ_SECONDS (default 6) over its seed corpus. New inputs and
# crash artifacts go under <build-dir>/fuzz-work, never into the source tree.
# Usage: fuzz/run-short.sh <build-dir> [target...]   (a build configured with
# -DKELVO_FUZZ=ON); every target when none is named.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-short.sh <build-dir> [target...]}" && pwd)
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(url settings bridge_args discord_frame webauthn_options)
seconds=${FUZZ_SECONDS:-6}
work="$build/fuzz-work"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  [ -x "$binary" ] || { echo "missing $binary (build the kelvo_fuzzers target)"; exit 1; }
  mkdir -p "$work/corpus/$target" "$work/artifacts"
  common=(-artifact_prefix="$work/artifacts/$target-" -rss_limit_mb=2048 -timeout=10)

  extremes=("$here/extremes/$target"/*)
  if [ -e "${extremes[0]}" ]; then
    echo "== $target: ${#extremes[@]} fixed extreme inputs"
    "$binary" "${common[@]}" "${extremes[@]}" >"$work/$target-extremes.log" 2>&1 ||
      { status=1; echo "FAILED on an extreme input:"; tail -n 30 "$work/$target-extremes.log"; }
  fi

  echo "== $target: ${seconds}s of fuzzing"
  if "$binary" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
       "$work/corpus/$target" "$here/corpus/$target" >"$work/$target.log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$work/$target.log" || true
  else
    status=1
    echo "FAILED:"
    tail -n 40 "$work/$target.log"
  fi
done
exit $status
