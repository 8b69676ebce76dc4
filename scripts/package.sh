#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package servoprog_<version>_<arch>.deb.
# Usage: scripts/package.sh [BUILD_DIR]   (default: build-package, a Release build)
# Prints the path of the package it made.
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
rm -f "$build"/package/servoprog_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/package/servoprog_*.deb
