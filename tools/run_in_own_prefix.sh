#!/usr/bin/env bash
# Runs a test program with a Wine prefix that no other test shares
# (BUILD_DIR/NAME-wineprefix, made the first time) and stops the prefix's Wine
# server at the end whatever happened: what the program changes there (a
# class registration it takes away for a moment) and what Wine starts there
# reaches no other test, and no other test's programs reach it.
# PROGRAM is a Windows program, run under Wine with a server started for it;
# with --server-by-program it is a native one that starts Windows programs
# itself, and no server runs when it starts, so that the first program it
# starts under Wine starts the server and hands it its own limits.
#   run_in_own_prefix.sh [--server-by-program] BUILD_DIR NAME PROGRAM [ARGS...]
set -euo pipefail
server_by_program=no
if [ "${1:-}" = --server-by-program ]; then
  server_by_program=yes
  shift
fi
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
if [ "$server_by_program" = yes ]; then
  "$wine_run" --init </dev/null >/dev/null 2>&1
  stop_server
  "$@"
else
  "$(dirname "$0")/wine-warm-up.sh" "$wine_run" >/dev/null
  "$wine_run" "$@"
fi
