#!/usr/bin/env bash
# Formats every C++ source of the project with the committed .clang-format;
# with --check, changes nothing and fails when a file is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find Math Misc Include Source Platform Tool Exporter Content tests bench fuzz \
  \( -name '*.cpp' -o -name '*.h' \) -type f 2>/dev/null | sort)
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run -Werror "${files[@]}"
  echo "${#files[@]} files formatted"
else
  clang-format -i "${files[@]}"
fi
