#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# servoprog in the browser: installs what it needs, builds the WebAssembly
# module and the page into build-web/site/ (and what users download, the
# single file and the site's zip, into build-web/dist/), and serves the site at
# http://127.0.0.1:8080/ (a secure context, so WebHID works; ?simulate runs
# the emulator). --build-only stops after the build. PORT=NNNN picks another port.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_only=0
for arg in "$@"; do
  case "$arg" in
    --build-only) build_only=1 ;;
    -h|--help) sed -n '3,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "web.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup-web-deps.sh"

# This emscripten's JavaScript optimizer needs Debian's node modules (acorn).
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
# Debian's emscripten ships its libraries in its cache; a user who may not
# write there gets a copy of it (about 750 MB) in build-web/.
if [ -z "${EM_CACHE:-}" ] && [ ! -w /usr/share/emscripten/cache ]; then
  export EM_CACHE="$root/build-web/emcache"
  if [ ! -d "$EM_CACHE/sysroot" ]; then
    mkdir -p "$EM_CACHE"
    cp -a /usr/share/emscripten/cache/. "$EM_CACHE/"
  fi
fi
if [ ! -f "$root/build-web/build.ninja" ]; then
  emcmake cmake -S "$root/web" -B "$root/build-web" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$root/build-web" -j"${JOBS:-2}"

if [ "$build_only" = 1 ]; then
  echo "web.sh: built into $root/build-web/site/ and $root/build-web/dist/"
  exit 0
fi
exec node "$root/web/serve.mjs" "$root/build-web/site" "${PORT:-8080}"
