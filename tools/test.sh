#!/usr/bin/env bash
# Installs what is missing, checks the format of the sources, builds the portable core natively (once with
# AddressSanitizer and UndefinedBehaviorSanitizer, once with ThreadSanitizer,
# once with clang checking which lock guards what), runs the parsers' fuzz
# targets briefly, builds the Windows module with its tests, and runs every
# suite; the Windows tests run under Wine in a prefix
# inside build/win32.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

tools/setup.sh

echo "== format of the C++ sources"
tools/check-format.sh

echo "== native build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

echo "== native build (ThreadSanitizer)"
cmake --preset native-tsan >/dev/null
cmake --build --preset native-tsan -j "$jobs"
ctest --preset native-tsan -j "$jobs"

echo "== native build with clang's thread-safety analysis (its warnings are errors)"
cmake --preset native-clang-tsa >/dev/null
cmake --build --preset native-clang-tsa -j "$jobs"
ctest --preset native-clang-tsa -j "$jobs"

echo "== fuzz targets of the parsers (clang, libFuzzer), ${ZELKAPP_FUZZ_SECONDS:-20} s each"
cmake --preset fuzz -DZELKAPP_FUZZ_SECONDS="${ZELKAPP_FUZZ_SECONDS:-20}" >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"

echo "== 32-bit Windows build, tests under Wine"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
echo "== clang's thread-safety analysis of the Windows-only sources"
tools/check-win32-thread-safety.sh
wine_run=build/win32/wine-run
trap '"$wine_run" --server -k >/dev/null 2>&1 || true' EXIT
"$wine_run" --init
"$wine_run" --server -p || true  # already running: keep it
# Wine's own services start with the first program and live as long as the
# server; started here, they do not hold on to the output of a test.
"$wine_run" cmd /c exit </dev/null >/dev/null 2>&1
ctest --preset win32 -j "$jobs"
