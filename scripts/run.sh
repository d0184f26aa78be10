#!/usr/bin/env bash
# Builds Kelvo and starts it. Without a display it runs on a virtual one (Xvfb, in a
# D-Bus session of its own) and saves a screenshot of the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target kelvo

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/kelvo" "$@"
fi

if [ "${KELVO_VIRTUAL_DISPLAY:-}" != 1 ]; then
  export KELVO_VIRTUAL_DISPLAY=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$0" "$@"
fi

# On the virtual display: start the app, take a screenshot once it has painted.
shot="$root/build/kelvo-screenshot.png"
"$root/build/kelvo" "$@" &
app=$!
trap 'kill $app 2>/dev/null || true' INT TERM
for _ in $(seq 1 60); do
  sleep 0.5
  kill -0 $app 2>/dev/null || break
  import -window root -crop 1280x820+0+0 "$shot" 2>/dev/null || continue
  brightness=$(convert "$shot" -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null || echo 0)
  if awk -v b="$brightness" 'BEGIN { exit !(b > 0.03) }'; then
    echo "Kelvo is running on a virtual display; a screenshot of its window is at $shot"
    echo "Press Ctrl+C to quit."
    break
  fi
done
wait $app
