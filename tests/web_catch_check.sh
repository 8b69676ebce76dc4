#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The browser build catches C++ exceptions only in the files web/CMakeLists.txt
# names with -fexceptions (elsewhere a throw is not caught on its way out). Every
# core file that holds a catch must be among them.
set -euo pipefail
root="$1"
listed="$(grep -o '{SERVOPROG_SRC}/[a-z_/]*\.cpp TARGET_DIRECTORY' "$root/web/CMakeLists.txt" | sed 's/{SERVOPROG_SRC}\///; s/ TARGET_DIRECTORY//')"
missing=0
for dir in util cipher params link servo firmware app sim; do
  while IFS= read -r f; do
    rel="${f#"$root"/src/}"
    if ! grep -qx "$rel" <<<"$listed"; then
      echo "catches exceptions but the browser build does not catch there: src/$rel (web/CMakeLists.txt)" >&2
      missing=1
    fi
  done < <(grep -rlE '\bcatch[[:space:]]*\(' "$root/src/$dir" --include='*.cpp' --include='*.h' || true)
done
exit "$missing"
