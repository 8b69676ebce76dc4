#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer)
# into build-fuzz and runs each one for SECONDS (default 60).
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]      (no TARGET: every target)
# Environment: FUZZ_JOBS=N runs N targets at a time (default 1), FUZZ_NICE=N
# runs them under nice -n N (default 10).
# Seeds come from fuzz/corpus/<target>; what a run finds is kept in
# build-fuzz/corpus/<target> for the next run. A crash leaves its input in
# build-fuzz/artifacts/<target>/ and makes the script fail.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
shift || true

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSERVOPROG_FUZZ=ON -DSERVOPROG_BUILD_GUI=OFF \
    -DSERVOPROG_BUILD_TESTS=OFF -DSERVOPROG_BUILD_BENCH=OFF >/dev/null
fi
mkdir -p "$build/logs"
if ! cmake --build "$build" -j"$(nproc)" --target servoprog_fuzzers >"$build/logs/build.log" 2>&1; then
  tail -40 "$build/logs/build.log" >&2
  exit 1
fi

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for f in "$root"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

run_one() {
  local t="$1"
  local corpus="$build/corpus/$t" artifacts="$build/artifacts/$t/" log="$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local status=0
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    nice -n "${FUZZ_NICE:-10}" "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" "$root/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  local execs
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [ "$status" -ne 0 ]; then
    echo "$t: FAILED after ${execs:-?} executions (exit $status); see $log and $artifacts" >&2
    tail -40 "$log" >&2
    return 1
  fi
  echo "$t: ${execs:-?} executions in ${seconds} s, no finding"
}

jobs_max="${FUZZ_JOBS:-1}"
failed=0
pids=()
for t in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/$t" ]; then
    echo "fuzz.sh: unknown target $t" >&2
    exit 2
  fi
  run_one "$t" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$jobs_max" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit "$failed"
