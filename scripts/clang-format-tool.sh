# Sourced by the format scripts: picks clang-format 14, the version whose
# output .clang-format was measured with (other versions format differently).
if command -v clang-format-14 >/dev/null 2>&1; then
  CLANG_FORMAT=clang-format-14
elif command -v clang-format >/dev/null 2>&1 && clang-format --version | grep -q "version 14\."; then
  CLANG_FORMAT=clang-format
else
  echo "format: clang-format 14 is needed (package clang-format-14; scripts/install-deps.sh installs it)" >&2
  exit 1
fi
