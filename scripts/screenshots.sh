#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the window pictures in docs/images on a virtual X server: the main
# window at scale 1 (Xft.dpi 96) and 2 (Xft.dpi 192, as a high-density desktop
# sets it), and the update's confirmation question.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (BUILD_DIR needs the benchmarks: gui_bench)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
bench="$build/bench/gui/gui_bench"
[ -x "$bench" ] || { echo "screenshots: $bench is missing (build the gui_bench target)" >&2; exit 2; }
images="$root/docs/images"
export QT_QPA_PLATFORM=xcb

shoot() {  # DPI MODE FILE
  # -noreset: otherwise the server resets when xrdb disconnects and forgets Xft.dpi
  xvfb-run -a -s "-screen 0 1920x1400x24 -noreset" sh -c \
    'echo "Xft.dpi: $1" | xrdb -merge && exec "$2" "$3" "$4"' sh "$1" "$bench" "$2" "$3"
}
shoot 96 --screenshot "$images/main-window.png"
shoot 192 --screenshot "$images/main-window-scale2.png"

shoot 96 --screenshot-question "$images/update-question.png"
