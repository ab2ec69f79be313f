#!/usr/bin/env bash
# Fails when a C++ source or header differs from the layout .clang-format
# gives; prints the places. tools/check-format.sh --fix rewrites them instead.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.inl')
else
  mapfile -t files < <(find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inl' \) -print)
fi
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/zelto-format.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/zelto-format.$$ | cut -d: -f1,2 | sort -u | head -50
  echo "format: these places differ from .clang-format; tools/check-format.sh --fix rewrites them"
  rm -f /tmp/zelto-format.$$
  exit 1
fi
rm -f /tmp/zelto-format.$$
echo "format: every source follows .clang-format"
