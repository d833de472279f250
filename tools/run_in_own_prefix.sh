#!/usr/bin/env bash
# Runs a Windows test program under Wine in a prefix that no other test
# shares (BUILD_DIR/NAME-wineprefix, made the first time), with a Wine server
# of its own for as long as the program runs, stopped whatever happened: what
# the program changes there (a class registration it takes away for a moment)
# and what Wine starts there reaches no other test, and no other test's
# programs reach it.
#   run_in_own_prefix.sh BUILD_DIR NAME PROGRAM [ARGS...]
set -euo pipefail
build=$1
name=$2
shift 2
export ZELKAPP_WINEPREFIX="$build/$name-wineprefix"
wine_run="$build/wine-run"
stop_server() {
  "$wine_run" --server -k >/dev/null 2>&1 || true
  "$wine_run" --server -w >/dev/null 2>&1 || true
}
trap stop_server EXIT
"$wine_run" --init </dev/null >/dev/null 2>&1
"$wine_run" --server -p </dev/null >/dev/null 2>&1 || true
# Wine's own services start with the first program and live as long as the
# server; started here, they do not hold on to the program's output.
"$wine_run" cmd /c exit </dev/null >/dev/null 2>&1
"$wine_run" "$@"
