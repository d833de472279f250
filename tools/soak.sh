#!/usr/bin/env bash
# Runs the soak for SECONDS (60 by default) with its full counts: against
# wshost.exe with the demo component under Wine (in the demo's own prefix,
# whose Wine server it stops at the end), or with --native against the linked
# host of the native build. Builds what it needs first. Settings after SECONDS
# go to the soak program (wshost_soak --help lists them). Exits as the soak
# does: 0 when every check held, 1 on a violation.
#   tools/soak.sh [--native] [SECONDS] [SETTING VALUE]...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

native=0
if [ "${1:-}" = --native ]; then
  native=1
  shift
fi
seconds=60
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

# The soak program is a native client in both cases.
if [ ! -f build/native/build.ninja ]; then
  tools/setup.sh
  cmake --preset native >/dev/null
fi
cmake --build --preset native --target wshost_soak wshost_soak_host >/dev/null
soak=("$root/build/native/bin/wshost_soak" --seconds "$seconds" "$@")

if [ "$native" = 1 ]; then
  WSHOST_EXE="$root/build/native/bin/wshost_soak_host" WSHOST_LINKED=1 exec "${soak[@]}"
fi

if [ ! -f build/win32/build.ninja ]; then
  cmake --preset win32 >/dev/null
fi
cmake --build --preset win32 --target wshost mod_websocket_zelkapp zelk_demo_component >/dev/null
export WSHOST_EXE="$root/build/win32/bin/wshost.exe" WSHOST_LAUNCHER="$root/build/win32/wine-run"
exec wshost/e2e/run_with_demo.sh "$root/build/win32" "${soak[@]}"
