#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what clang-format makes
# of it (.clang-format). Fix with: scripts/check-format.sh --fix
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' ':!:ui/**')
if [[ "${1:-}" == --fix ]]; then
  "$format" -i "${files[@]}"
else
  "$format" --dry-run --Werror "${files[@]}"
fi
