#!/usr/bin/env bash
# Fails when the build, the tests, the tools, the benchmarks or the scripts refer to
# a path outside the checkout: a fresh clone must build and test on its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Where a path outside the checkout would hide.
places=(CMakeLists.txt cmake scripts tests tools bench packaging fuzz .ci)
# What such a path looks like: a sibling folder of the checkout, a folder of this
# machine, or a step up from the checkout's root.
patterns=(
  '\.\./shared'
  '(^|[^[:alnum:]_.~-])/work/'
  '(SOURCE_DIR|BINARY_DIR)\}?"?/\.\.([/"]|$)'
  '\$\{?root\}?/\.\.([/"]|$)'
)

found=0
for pattern in "${patterns[@]}"; do
  if grep -rnIE --exclude-dir=node_modules --exclude-dir=data --exclude=check-checkout-paths.sh \
       -e "$pattern" "${places[@]}" 2>/dev/null; then
    found=1
  fi
done
if [ "$found" -ne 0 ]; then
  echo "The lines above refer to a path outside the checkout; keep test data under tests/data/." >&2
  exit 1
fi
echo "No path outside the checkout."
