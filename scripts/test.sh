#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds servoprog and runs every test, those through
# the hidraw rig as a stage of their own, then the browser build's tests in
# headless chromium, on the emulator and through the hidraw rig; builds it once
# without the GUI and runs the tests there; builds and checks the Debian package;
# runs each fuzz target briefly; then builds again with AddressSanitizer +
# UndefinedBehaviorSanitizer and runs the tests there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup-deps.sh"

export QT_QPA_PLATFORM=offscreen

"$root/scripts/build.sh" "$root/build" -DSERVOPROG_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)" -LE rig

# The real device path: servoprog through hidapi and libudev against the
# hidraw rig's fake adapters (umockdev), held against the emulator. Real time,
# so one run at a time.
if ! ctest --test-dir "$root/build" -N -L rig | grep -q 'Total Tests: [1-9]'; then
  echo "test.sh: no tests through the hidraw rig (is umockdev installed?)" >&2
  exit 1
fi
ctest --test-dir "$root/build" --output-on-failure -L rig

# The page in a real browser: the core built with emscripten into build-web/,
# in Debian's chromium (headless) on the emulator and on a stand-in WebHID
# device, its results held against the command line built above.
"$root/scripts/web.sh" --build-only
SERVOPROG_BIN="$root/build/src/main/servoprog" node --test "$root/tests/web/browser.test.mjs"

# The page on chromium's own WebHID against the hidraw rig's fake adapters,
# granted to the test server's origin by policy in a mount namespace of the
# browser's own (tests/web/rig-chromium.sh); one browser start per group of
# cases. Where no such namespace can be had, it says why and is skipped.
SERVOPROG_BIN="$root/build/src/main/servoprog" SERVOPROG_RIG="$root/build/tests/rig/servoprog-hidraw-rig" \
  node --test "$root/tests/web/rig.test.mjs"

# The Debian package, made from that build: desktop entry, AppStream, lintian, file list.
"$root/scripts/check-package.sh" "$root/build"

# The command line alone: without the GUI the build still has servoprog, every
# verb and the CLI tests (which must not go missing unnoticed).
"$root/scripts/build.sh" "$root/build-nogui" -DSERVOPROG_BUILD_GUI=OFF -DSERVOPROG_BUILD_BENCH=OFF \
  -DSERVOPROG_WERROR=ON
listed="$(ctest --test-dir "$root/build-nogui" -N)"
if ! grep -q 'Cli\.' <<<"$listed"; then
  echo "test.sh: the build without the GUI has no CLI tests" >&2
  exit 1
fi
ctest --test-dir "$root/build-nogui" --output-on-failure -j"$(nproc)" -LE rig

# Every fuzz target for a short bounded time (the long run: docs/fuzzing.md).
FUZZ_JOBS="$(nproc)" "$root/scripts/fuzz.sh" "${SERVOPROG_FUZZ_SECONDS:-25}"

if [ "${SERVOPROG_SKIP_SANITIZERS:-0}" != "1" ]; then
  "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSERVOPROG_SANITIZE=ON \
    -DSERVOPROG_BUILD_BENCH=OFF -DSERVOPROG_WERROR=ON
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j"$(nproc)" -LE rig
fi
