#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window follows the desktop's scale factor: on an X server whose Xft.dpi
# is 192 (what a high-density desktop sets) the window's picture is twice as
# wide and twice as high as at 96.
# Usage: scale_factor_check.sh GUI_BENCH
set -euo pipefail
bench="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=xcb

shoot() {  # DPI FILE
  # -noreset: otherwise the server resets when xrdb disconnects and forgets Xft.dpi
  xvfb-run -a -s "-screen 0 1920x1400x24 -noreset" sh -c \
    'echo "Xft.dpi: $1" | xrdb -merge && exec "$2" --screenshot "$3"' sh "$1" "$bench" "$2" >/dev/null 2>&1
}
size() {  # PNG -> "W H"
  od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'
}
shoot 96 "$work/one.png"
shoot 192 "$work/two.png"
read -r w1 h1 < <(size "$work/one.png")
read -r w2 h2 < <(size "$work/two.png")
echo "scale 1: ${w1}x${h1}, scale 2: ${w2}x${h2}"
if [ "$w2" -ne $((2 * w1)) ] || [ "$h2" -ne $((2 * h1)) ]; then
  echo "the window does not follow Xft.dpi 192: expected $((2 * w1))x$((2 * h1))" >&2
  exit 1
fi
