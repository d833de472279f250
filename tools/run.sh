#!/usr/bin/env bash
# Builds the Windows host and module when needed and runs the host under Wine,
# serving the demo page from demo/ and printing the address to open. Extra
# arguments go to wshost (tools/run.sh --help lists them). Ctrl+C stops the
# host, which closes every connection; the script then stops Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ ! -f build/win32/build.ninja ]; then
  tools/setup.sh
  cmake --preset win32 >/dev/null
fi
cmake --build --preset win32 --target wshost mod_websocket_zelkapp >/dev/null

wine_run=build/win32/wine-run
trap '"$wine_run" --server -k >/dev/null 2>&1 || true' EXIT
"$wine_run" --init

port=8780
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[$i]}" in
    --port=*) port="${args[$i]#--port=}" ;;
    --port) port="${args[$((i + 1))]:-$port}" ;;
    --help|-h) exec "$wine_run" build/win32/bin/wshost.exe --help ;;
  esac
done
if [ "$port" = 0 ]; then
  echo "Open the address the host prints below in a browser; Ctrl+C stops it."
else
  echo "Open http://127.0.0.1:$port/ in a browser; Ctrl+C stops the host."
fi
# The host handles Ctrl+C itself; the script goes on to stop Wine afterwards.
"$wine_run" build/win32/bin/wshost.exe --web-root "$root/demo" "$@" || true
