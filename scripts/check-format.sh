#!/usr/bin/env bash
# Fails, listing them, when any of our C++ sources differs from what
# scripts/format.sh would make of it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/clang-format-tool.sh
unformatted=()
while IFS= read -r file; do
  if ! "$CLANG_FORMAT" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done < <(scripts/format-files.sh)
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-format: ${#unformatted[@]} file(s) differ from .clang-format; run scripts/format.sh:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: every source file is formatted"
