#!/usr/bin/env bash
# Builds and runs every benchmark (Release). Not part of CI. Arguments are
# passed to every program (e.g. --benchmark_min_time=0.01). Every program
# runs even when an earlier one fails; the script then fails, naming them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
# A plain build leaves the benchmarks out.
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target benchmarks
failed=()
for b in "$BUILD_DIR"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  status=0
  "$b" "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "== $(basename "$b") exited with status $status"
    failed+=("$(basename "$b")")
  fi
done
if [ "${#failed[@]}" -ne 0 ]; then
  echo "Failed: ${failed[*]}" >&2
  exit 1
fi
