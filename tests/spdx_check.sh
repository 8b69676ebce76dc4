#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source, build and script file carries the licence's SPDX line.
set -euo pipefail
root="$1"
missing=0
while IFS= read -r -d '' f; do
  if ! head -3 "$f" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later'; then
    echo "no SPDX line: ${f#"$root"/}" >&2
    missing=1
  fi
done < <(find "$root/src" "$root/tests" "$root/bench" "$root/fuzz" "$root/scripts" "$root/web" \
           \( -name '*.cpp' -o -name '*.h' -o -name '*.in' -o -name 'CMakeLists.txt' -o -name '*.cmake' \
              -o -name '*.sh' -o -name '*.js' -o -name '*.mjs' \) -not -path '*/node_modules/*' -print0 2>/dev/null)
exit "$missing"
