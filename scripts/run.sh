#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what running servoprog needs, builds the program alone into
# build-run/ (no tests, no benchmarks) and starts the window: on the real
# adapter when one is plugged in, otherwise on the built-in emulated adapter.
# A second start installs nothing and builds nothing when all is up to date.
# Extra arguments go to servoprog.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-run"
binary="$build/src/main/servoprog"

"$root/scripts/setup-deps.sh" --run

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  echo "run.sh: configuring the build in $build" >&2
  # -O2: quicker to build than Release's -O3, and as fast for a program that waits on USB.
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DSERVOPROG_BUILD_TESTS=OFF -DSERVOPROG_BUILD_BENCH=OFF >/dev/null
  echo "run.sh: building servoprog (the first build takes a few minutes)" >&2
fi
# The build's own progress (ninja: "no work to do" when it is up to date).
cmake --build "$build" -j"$(nproc)" --target servoprog

adapter_present() {
  local d
  for d in /sys/bus/usb/devices/*; do
    [ -f "$d/idVendor" ] && [ -f "$d/idProduct" ] || continue
    if [ "$(cat "$d/idVendor")" = "0471" ] && [ "$(cat "$d/idProduct")" = "13aa" ]; then
      return 0
    fi
  done
  return 1
}

args=("$@")
if ! adapter_present; then
  echo "servoprog: no adapter plugged in; starting on the emulated adapter (--simulate)" >&2
  args=(--simulate "${args[@]}")
fi
# A machine without a display (a server, a container) gets a virtual one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "servoprog: no display found; running under xvfb-run" >&2
  exec xvfb-run -a "$binary" "${args[@]}"
fi
exec "$binary" "${args[@]}"
