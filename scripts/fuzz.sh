#!/usr/bin/env bash
# Runs the fuzz targets (fuzz/<name>_fuzzer.cpp, built by the main build into
# build/fuzz/build) on their corpora. New inputs that reach new code go to
# build/fuzz/corpus/<name>; the committed seeds in fuzz/corpus/<name> are only
# read. A crash, a sanitizer report or an input that takes longer than a second
# fails the run and leaves the input in build/fuzz/artifacts/.
#
#   scripts/fuzz.sh [--build-dir DIR] [--seconds N] [--jobs N] [--timeout S] [NAME...]
#
# Without names every target runs, one after another, each for --seconds
# (default 600, a longer campaign; ctest runs each for a few seconds). --jobs
# runs that many fuzzing processes per target in parallel; --timeout (default 1)
# is the time in seconds after which one input counts as a hang.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${BUILD_DIR:-build}/fuzz/build"
seconds=600
jobs=1
timeout=1
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) names+=("$1"); shift ;;
  esac
done
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
if [ ${#names[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*_fuzzer.cpp; do
    base=$(basename "$src" .cpp)
    names+=("${base%_fuzzer}")
  done
fi

status=0
for name in "${names[@]}"; do
  program="$build_dir/${name}_fuzzer"
  if [ ! -x "$program" ]; then
    echo "fuzz: $program is missing; build with scripts/build.sh first" >&2
    exit 1
  fi
  corpus="$build_dir/../corpus/$name"
  artifacts="$build_dir/../artifacts/$name"
  # The targets make their private HOME under TMPDIR: keep those in the build tree.
  export TMPDIR="$build_dir/../tmp/$name"
  mkdir -p "$corpus" "$artifacts" "$TMPDIR"
  echo "== fuzzing $name for ${seconds}s"
  parallel=()
  if [ "$jobs" -gt 1 ]; then
    parallel=(-jobs="$jobs" -workers="$jobs")
  fi
  if ! "$program" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 "${parallel[@]}" \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$root/fuzz/corpus/$name"; then
    echo "fuzz: $name found a fault; the input is in $artifacts" >&2
    status=1
  fi
  rm -rf "$TMPDIR"/plovan-fuzz-home-*
done
exit $status
