#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the browser build and its tests need: Debian's emscripten,
# chromium and Node.js (npm), then the page's npm packages from the lock file
# (web/package-lock.json). Idempotent: nothing is fetched when all is there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(emscripten chromium cmake ninja-build)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js with npm: Debian's, unless the machine already has one.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The npm packages, exactly as locked; again only when the lock changed.
stamp="$root/web/node_modules/.servoprog-lock"
if [ ! -f "$stamp" ] || ! cmp -s "$root/web/package-lock.json" "$stamp"; then
  (cd "$root/web" && npm ci --no-audit --no-fund --ignore-scripts)
  cp "$root/web/package-lock.json" "$stamp"
fi
