#!/usr/bin/env bash
# Fails, listing them, when any of our C++ sources differs from what
# scripts/format.sh would make of it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/clang-format-tool.sh
mapfile -t files < <(scripts/format-files.sh)
# One clang-format process checks every file: starting one costs more than
# checking a file, and a process per file took over a minute on two cores.
# It names each file that differs in a line of its own.
status=0
report=$("$CLANG_FORMAT" --style=file --dry-run --Werror "${files[@]}" 2>&1 >/dev/null) || status=$?
if [ "$status" -eq 0 ]; then
  echo "check-format: every source file is formatted"
  exit 0
fi
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*$/\1/p' <<<"$report" | sort -u)
if [ ${#unformatted[@]} -eq 0 ]; then
  echo "check-format: $CLANG_FORMAT failed:" >&2
  echo "$report" >&2
  exit 1
fi
echo "check-format: ${#unformatted[@]} file(s) differ from .clang-format; run scripts/format.sh:" >&2
printf '  %s\n' "${unformatted[@]}" >&2
exit 1
