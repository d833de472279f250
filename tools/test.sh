#!/usr/bin/env bash
# Installs what is missing, checks the format of the sources, builds the
# portable core natively and tests it (once with AddressSanitizer and
# UndefinedBehaviorSanitizer, once with ThreadSanitizer, once with clang
# checking which lock guards what), runs the parsers' fuzz targets briefly,
# builds the Windows module with its tests and runs them under Wine in a
# prefix inside build/win32, and runs clang's thread-safety analysis over the
# Windows build's sources. Each build is a workflow preset of
# CMakePresets.json (configure, build, test); this script says how long each
# step took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# As many build and test jobs as the machine has cores.
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs
# The fuzz preset reads it; 20 s for each target unless the caller says otherwise.
export ZELKAPP_FUZZ_SECONDS=${ZELKAPP_FUZZ_SECONDS:-20}

times=()
step_name=
step_start=$SECONDS
# step TITLE: ends the step before (noting its time) and begins the next.
step() {
  [ -z "$step_name" ] || times+=("$(printf '%6d s  %s' $((SECONDS - step_start)) "$step_name")")
  step_name=$1
  step_start=$SECONDS
  [ -z "$step_name" ] || echo "== $step_name"
}

step "setup"
tools/setup.sh

step "format of the C++ sources"
tools/check-format.sh

step "native build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --workflow --preset native

step "native build (ThreadSanitizer)"
cmake --workflow --preset native-tsan

step "native build with clang's thread-safety analysis (its warnings are errors)"
cmake --workflow --preset native-clang-tsa

step "fuzz targets of the parsers (clang, libFuzzer), ${ZELKAPP_FUZZ_SECONDS} s each"
cmake --workflow --preset fuzz

step "32-bit Windows build, tests under Wine"
# The tests' first fixture readies the prefix and starts its Wine server
# (tools/wine-warm-up.sh), their last one stops it; stopped here too when the
# run is cut short.
trap 'build/win32/wine-run --server -k >/dev/null 2>&1 || true' EXIT
cmake --workflow --preset win32

step "clang's thread-safety analysis of the Windows build's sources"
tools/check-win32-thread-safety.sh

step ""
echo "== times"
printf '%s\n' "${times[@]}"
printf '%6d s  all\n' "$SECONDS"
