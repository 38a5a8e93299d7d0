#!/usr/bin/env bash
# Runs the fuzz targets (fuzz/<name>_fuzzer.cpp, built by the main build into
# build/fuzz/build) on their corpora, with the dictionary of the keys each
# parser reads (fuzz/dict/<name>.dict). A crash, a sanitizer report or an
# input that takes longer than --timeout fails the run and leaves the input in
# build/fuzz/artifacts/<name>/.
#
#   scripts/fuzz.sh [--build-dir DIR] [--seconds N] [--jobs N] [--timeout S]
#                   [--runs N --seed S] [NAME...]
#
# Without names every target runs, one after another. A campaign (the
# default) runs each target for --seconds (default 600) from a random seed;
# new inputs that reach new code go to build/fuzz/corpus/<name> and are read
# again by the next campaign. --jobs runs that many fuzzing processes per
# target in parallel.
#
# --runs N (with --seed S, default 1) instead makes a repeatable run, as ctest
# does: exactly N inputs from that seed, starting from the committed seeds
# alone, so the same commit always gives the same result. Its new inputs go to
# build/fuzz/ci-corpus/<name>, emptied first; addresses are not randomised.
#
# --timeout (default 10) is the time in seconds after which one input counts
# as a hang: the capture seeds take about a second each in this instrumented
# build, more on a loaded machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${BUILD_DIR:-build}/fuzz/build"
seconds=600
jobs=1
timeout=10
runs=""
seed=1
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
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
  artifacts="$build_dir/../artifacts/$name"
  # The targets make their private HOME under TMPDIR: keep those in the build tree.
  export TMPDIR="$build_dir/../tmp/$name"
  options=(-timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [ -f "$root/fuzz/dict/$name.dict" ]; then
    options+=(-dict="$root/fuzz/dict/$name.dict")
  fi
  launch=()
  if [ -n "$runs" ]; then
    corpus="$build_dir/../ci-corpus/$name"
    rm -rf "$corpus"
    options+=(-runs="$runs" -seed="$seed")
    # The comparison hooks also see pointers: with addresses randomised, the
    # same seed would mutate differently from one run to the next.
    if setarch "$(uname -m)" -R true 2>/dev/null; then
      launch=(setarch "$(uname -m)" -R)
    fi
    echo "== fuzzing $name for $runs inputs from seed $seed"
  else
    corpus="$build_dir/../corpus/$name"
    options+=(-max_total_time="$seconds")
    if [ "$jobs" -gt 1 ]; then
      options+=(-jobs="$jobs" -workers="$jobs")
    fi
    echo "== fuzzing $name for ${seconds}s"
  fi
  mkdir -p "$corpus" "$artifacts" "$TMPDIR"
  if ! "${launch[@]}" "$program" "${options[@]}" "$corpus" "$root/fuzz/corpus/$name"; then
    echo "fuzz: $name found a fault; the input is in $artifacts" >&2
    status=1
  fi
  rm -rf "$TMPDIR"/plovan-fuzz-home-*
done
exit $status
