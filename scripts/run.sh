#!/usr/bin/env bash
# Builds Kelvo and starts it. Without a display it runs on a virtual one (Xvfb, in a
# D-Bus session of its own), saves a screenshot of the window once it has painted,
# says where, and keeps running until stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
shot="$root/build/kelvo-screenshot.png"

# Checked first: inside xvfb-run DISPLAY is set, and this run must not take it for
# the user's own display.
if [ "${KELVO_RUN_ON_VIRTUAL_DISPLAY:-}" != 1 ]; then
  echo "Installing… the Debian packages listed in scripts/packages/ that are missing"
  "$root/scripts/deps.sh"
  echo "Building… build/kelvo"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target kelvo

  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Starting… Kelvo on your display"
    exec "$root/build/kelvo" "$@"
  fi
  echo "Starting… a virtual display (Xvfb) in a D-Bus session of its own"
  export KELVO_RUN_ON_VIRTUAL_DISPLAY=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" "$0" "$@"
fi

echo "Starting… Kelvo on virtual display $DISPLAY"
rm -f "$shot"
"$root/build/kelvo" "$@" &
app=$!
stop() {
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  exit 0
}
trap stop INT TERM HUP

hidden=0
for arg in "$@"; do [ "$arg" = --hidden ] && hidden=1; done

if [ "$hidden" = 1 ]; then
  echo "Kelvo is running on a virtual display with its window hidden (--hidden); no screenshot."
else
  # The window is black until the page's first paint.
  painted=0
  for _ in $(seq 1 120); do
    kill -0 "$app" 2>/dev/null || break
    if import -window root -crop 1280x820+0+0 "$shot.tmp.png" 2>/dev/null &&
       awk -v b="$(convert "$shot.tmp.png" -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null || echo 0)" \
           'BEGIN { exit !(b > 0.03) }'; then
      mv "$shot.tmp.png" "$shot"
      painted=1
      break
    fi
    sleep 0.5
  done
  rm -f "$shot.tmp.png"
  if [ "$painted" = 1 ]; then
    echo "Kelvo is running on a virtual display. Screenshot of its window: $shot"
  elif kill -0 "$app" 2>/dev/null; then
    echo "Kelvo is running on a virtual display, but its window did not paint within a minute; no screenshot."
  fi
fi
if kill -0 "$app" 2>/dev/null; then
  echo "To stop it, press Ctrl+C (or run: kill $$)."
fi
set +e
wait "$app"
status=$?
echo "Kelvo exited with status $status."
exit "$status"
