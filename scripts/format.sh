#!/usr/bin/env bash
# Formats our own C++ sources in place with the style in .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/clang-format-tool.sh
scripts/format-files.sh | xargs -r -d '\n' "$CLANG_FORMAT" -i --style=file
