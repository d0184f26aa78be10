#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages/*.txt (all those lists, or the
# ones named as arguments, such as by-hand/orca). Idempotent: apt runs only when
# something is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=("$@")
if [ ${#lists[@]} -eq 0 ]; then
  lists=()
  for f in "$here"/packages/*.txt; do lists+=("$(basename "$f" .txt)"); done
fi

wanted=()
for name in "${lists[@]}"; do
  while read -r pkg _; do
    case "$pkg" in ''|'#'*) continue ;; esac
    wanted+=("$pkg")
  done < "$here/packages/$name.txt"
done

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
  [ "${status:0:2}" = "ii" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
