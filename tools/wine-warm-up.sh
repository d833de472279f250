#!/usr/bin/env bash
# Readies a Wine prefix for programs that are about to run there: makes the
# prefix the first time (WINE_RUN --init), starts its Wine server to stay
# until stopped, unless one runs already, and starts Wine's own services on
# it. Those live as long as the server; started here, with none of the
# caller's descriptors, they hold on to no later program's output, so every
# Wine program here runs with /dev/null for its input and output. Prints
# "started" when it started the server, for a caller that stops only a
# server it started.
#   wine-warm-up.sh WINE_RUN     (build/win32/wine-run; ZELKAPP_WINEPREFIX picks the prefix)
set -euo pipefail
wine_run=$1
if ! "$wine_run" --init </dev/null >/dev/null 2>&1; then
  echo "wine-warm-up: $wine_run --init failed" >&2
  exit 1
fi
if "$wine_run" --server -p </dev/null >/dev/null 2>&1; then
  echo started
fi
"$wine_run" cmd /c exit </dev/null >/dev/null 2>&1
