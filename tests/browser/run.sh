#!/usr/bin/env bash
# Runs the browser tests in Debian's Chromium, installing what they need: the setup
# wizard's, or the test file named as the one argument.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

"$root/scripts/deps.sh" browser
# Debian's npm conflicts with a Node.js build that bundles its own npm, so it
# is installed only where npm is missing.
if ! command -v npm >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends npm
fi

cd "$here"
if [ ! -d node_modules ]; then
  # The tests drive the system's Chromium; never fetch a browser.
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi
exec node --test "${1:-wizard.test.mjs}"
