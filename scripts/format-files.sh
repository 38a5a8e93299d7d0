#!/usr/bin/env bash
# Lists our own C++ sources, the ones the formatter owns: everything tracked
# under neural/ source/ tests/ tools/ bench/ fuzz/, never data under resources/,
# included fragments (*.inc) or generated files (those live in the build tree).
set -euo pipefail
cd "$(dirname "$0")/.."
folders=(neural source tests tools bench fuzz)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}" "${folders[@]/%//*.hpp}"
else
  find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) 2>/dev/null | sort
fi
