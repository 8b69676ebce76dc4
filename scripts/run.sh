#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds servoprog and starts the window: on the real
# adapter when one is plugged in, otherwise on the built-in emulated adapter.
# Extra arguments go to servoprog.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" "$root/build" >/dev/null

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
  exec xvfb-run -a "$root/build/src/main/servoprog" "${args[@]}"
fi
exec "$root/build/src/main/servoprog" "${args[@]}"
