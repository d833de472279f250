#!/usr/bin/env bash
# Runs the Windows tests under Wine again and again, to find a test that fails
# only now and then, and prints each run's time and the tests it lost:
#   fresh  runs from new Wine prefixes, as a clean clone has them, on every core;
#   busy   runs from new prefixes on two cores (taskset -c 0,1), as a small CI
#          machine has them, with every other core kept busy meanwhile.
# Not part of tools/test.sh. Builds what the tests need first (the native tree
# holds the end-to-end client), then runs N fresh and N busy runs (N: --runs,
# 10 by default; --only fresh or --only busy runs one kind). Arguments after
# -- go to ctest, e.g. -- -R module_tests to repeat some tests only. Each
# run's full ctest log is kept in build/repeat-wine-tests/. Exits 1 when any
# run lost a test.
#   tools/repeat-wine-tests.sh [--runs N] [--only fresh|busy] [-- CTEST_ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=10
only=
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "repeat-wine-tests: unknown argument $1" >&2; exit 2 ;;
  esac
done
case $only in ""|fresh|busy) ;; *) echo "repeat-wine-tests: --only fresh or busy" >&2; exit 2 ;; esac

build=build/win32
logs=build/repeat-wine-tests
wine_run=$build/wine-run
busy_pids=()
stop_all() {
  for p in "${busy_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  busy_pids=()
  "$wine_run" --server -k >/dev/null 2>&1 || true
}
trap stop_all EXIT

cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" >/dev/null
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)" >/dev/null
mkdir -p "$logs"

# Every prefix the Windows tests make, so that the next run makes them anew.
remove_prefixes() {
  "$wine_run" --server -k >/dev/null 2>&1 || true
  "$wine_run" --server -w >/dev/null 2>&1 || true
  rm -rf "$build"/wineprefix "$build"/*-wineprefix
}

# As tools/test.sh runs them, under the given command prefix; the tests' first
# fixture readies the prefix and its Wine server, and their last one stops it.
wine_part() {
  local jobs=$1
  shift
  "$@" ctest --preset win32 -j "$jobs" "${ctest_args[@]}"
}

ctest_args=("$@")
lost_any=0
report() {
  local kind=$1 run=$2 seconds=$3 log=$4
  local lost
  lost=$(sed -n '/The following tests FAILED:/,$p' "$log" | { grep -E '^[[:space:]]+[0-9]+ - ' || true; } |
         sed -e 's/^[[:space:]]*[0-9]* - //' | tr '\n' ';' | sed -e 's/;$//; s/;/; /g')
  if [ -n "$lost" ] || ! grep -q '100% tests passed' "$log"; then
    lost_any=1
    echo "$kind run $run: ${seconds} s; failures: ${lost:-see $log}"
  else
    echo "$kind run $run: ${seconds} s; failures: none"
  fi
}

run_kind() {
  local kind=$1
  for run in $(seq 1 "$runs"); do
    remove_prefixes
    local log="$logs/$kind-$run.log"
    local start=$SECONDS
    if [ "$kind" = fresh ]; then
      wine_part "$(nproc)" env >"$log" 2>&1 || true
    else
      for core in $(seq 2 $(($(nproc) - 1))); do
        taskset -c "$core" sh -c 'while :; do :; done' &
        busy_pids+=($!)
      done
      wine_part 2 taskset -c 0,1 >"$log" 2>&1 || true
      for p in "${busy_pids[@]}"; do kill "$p" 2>/dev/null || true; done
      busy_pids=()
    fi
    report "$kind" "$run" $((SECONDS - start)) "$log"
  done
}

[ "$only" = busy ] || run_kind fresh
[ "$only" = fresh ] || run_kind busy
exit "$lost_any"
