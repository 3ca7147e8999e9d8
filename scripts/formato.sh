#!/usr/bin/env bash
# Checks that every C++ source is as clang-format leaves it (with --correggi, makes it so).
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s globstar nullglob
file=(src/**/*.cpp src/**/*.hpp tests/**/*.cpp tests/**/*.hpp bench/*.cpp bench/*.hpp fuzz/*.cpp fuzz/*.hpp)
if [ "${1:-}" = "--correggi" ]; then
  clang-format-14 -i "${file[@]}"
else
  clang-format-14 --dry-run --Werror "${file[@]}"
fi
