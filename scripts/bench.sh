#!/usr/bin/env bash
# Builds and runs every benchmark (Release). Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
# A plain build leaves the benchmarks out.
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target benchmarks
for b in "$BUILD_DIR"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
