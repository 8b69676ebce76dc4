#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package servoprog_<version>_<arch>.deb, and the browser
# page as users download it: servoprog-<version>.html (one file that opens by
# double-click) and servoprog-web-<version>.zip (the site for a static host),
# from the web build in build-web/ (scripts/web.sh --build-only).
# Usage: scripts/package.sh [BUILD_DIR]   (default: build-package, a Release build)
# All three land in BUILD_DIR/package/; prints their paths, the .deb last.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-package}"
"$root/scripts/setup-deps.sh" >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DSERVOPROG_BUILD_TESTS=OFF \
    -DSERVOPROG_BUILD_BENCH=OFF >&2
else
  cmake --build "$build" -j"$(nproc)" >&2
fi
rm -f "$build"/package/servoprog_*.deb "$build"/package/servoprog-*.html "$build"/package/servoprog-web-*.zip
(cd "$build" && cpack -G DEB >&2)
"$root/scripts/web.sh" --build-only >&2
version="$(sed -n 's/^project(servoprog VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
for f in "servoprog-$version.html" "servoprog-web-$version.zip"; do
  cp "$root/build-web/dist/$f" "$build/package/$f"
  echo "$build/package/$f"
done
ls "$build"/package/servoprog_*.deb
