#!/usr/bin/env bash
# Builds Kelvo and starts it. Without a display it runs under a virtual one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target kelvo
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$root/build/kelvo" "$@"
fi
exec "$root/build/kelvo" "$@"
