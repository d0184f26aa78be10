#!/usr/bin/env bash
# Builds the app (Release) and the benchmark helpers, then measures the app against
# a bare WebKitGTK window and Chromium. Arguments go to run.py (--runs, --only ...).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KELVO_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target kelvo bench_bare_webview bench_paint_watch bench_packaged_assets
exec python3 "$here/run.py" --build "$build" "$@"
