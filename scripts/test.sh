#!/usr/bin/env bash
# Installs what is missing, builds servoprog and runs every test; then builds
# again with AddressSanitizer + UndefinedBehaviorSanitizer and runs the tests there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup-deps.sh"

export QT_QPA_PLATFORM=offscreen

"$root/scripts/build.sh" "$root/build" -DSERVOPROG_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"

if [ "${SERVOPROG_SKIP_SANITIZERS:-0}" != "1" ]; then
  "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSERVOPROG_SANITIZE=ON \
    -DSERVOPROG_BUILD_BENCH=OFF -DSERVOPROG_WERROR=ON
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j"$(nproc)"
fi
