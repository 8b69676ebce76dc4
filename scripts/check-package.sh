#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI check of the Debian package: builds it (from BUILD_DIR, default build),
# validates the desktop entry and the AppStream metadata, runs lintian (no
# errors allowed) and compares the package's file list with the expected one.
# Usage: scripts/check-package.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
made="$("$root/scripts/package.sh" "$build")"
deb="$(tail -1 <<<"$made")"
echo "check-package: $deb"

arch="$(dpkg --print-architecture)"
version="$(sed -n 's/^project(servoprog VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
if [ "$(basename "$deb")" != "servoprog_${version}_${arch}.deb" ]; then
  echo "check-package: unexpected package name $(basename "$deb")" >&2
  exit 1
fi

# The browser page beside it: the single file and the site's zip, named for
# the version (the web build holds each to the download budget).
for f in "servoprog-$version.html" "servoprog-web-$version.zip"; do
  if ! grep -qx "$build/package/$f" <<<"$made" || [ ! -s "$build/package/$f" ]; then
    echo "check-package: $f was not made" >&2
    exit 1
  fi
done

desktop-file-validate "$root/packaging/servoprog.desktop"
appstreamcli validate --no-net "$root/packaging/io.github.servoprog.metainfo.xml"

# Dependencies come from shlibdeps: the C++ runtime and hidapi at least.
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libstdc++6 libhidapi-hidraw0 libssl3; do
  if ! grep -q "$lib" <<<"$depends"; then
    echo "check-package: Depends lacks $lib: $depends" >&2
    exit 1
  fi
done

# Regular files and links only, as installed.
expected="$root/packaging/package-files.txt"
actual="$(mktemp)"
trap 'rm -f "$actual"' EXIT
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's#^\./#/#' | sort >"$actual"
# Besides the listed files, the documentation as the source tree has it: the
# README and every page and picture of docs/.
expected_all="$(mktemp)"
trap 'rm -f "$actual" "$expected_all"' EXIT
{
  cat "$expected"
  echo /usr/share/doc/servoprog/README.md
  (cd "$root" && find docs -type f \( -name '*.md' -o -name '*.png' \)) | sed 's#^#/usr/share/doc/servoprog/#'
} | sort >"$expected_all"
expected="$expected_all"
if ! diff -u "$expected" "$actual"; then
  echo "check-package: the package's file list differs from packaging/package-files.txt" >&2
  exit 1
fi

lintian_args=(--fail-on error --tag-display-limit 0)
[ "$(id -u)" -eq 0 ] && lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb"
echo "check-package: ok"
