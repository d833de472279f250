#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what .clang-format makes of
# it; `tools/check-format.sh --fix` rewrites them instead. The small trees that
# the folder check reads as test input keep their form.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^cmake/testdata/')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
