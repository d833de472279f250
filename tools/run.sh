#!/usr/bin/env bash
# Builds the Windows host and module when needed and runs the host under Wine,
# serving the demo page from demo/ and printing the address to open and the
# request log's path (build/win32/run/requests.log). Extra arguments go to
# wshost (tools/run.sh --help lists them). Ctrl+C stops the host, which closes
# every connection; the script then stops Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ ! -f build/win32/build.ninja ]; then
  tools/setup.sh
  cmake --preset win32 >/dev/null
fi
cmake --build --preset win32 --target wshost mod_websocket_zelkapp zelk_demo_component >/dev/null

# The demo component, registered in a prefix of its own; the host runs in a
# folder that holds the component's COM.idl.
. tools/demo-prefix.sh
wine_run=build/win32/wine-run
trap demo_prefix_stop EXIT
demo_prefix_start "$root/build/win32"

port=8780
# The request log stays in the build tree; a --request-log given here wins.
mkdir -p build/win32/run
request_log="$root/build/win32/run/requests.log"
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[$i]}" in
    --port=*) port="${args[$i]#--port=}" ;;
    --port) port="${args[$((i + 1))]:-$port}" ;;
    --request-log=*) request_log="${args[$i]#--request-log=}" ;;
    --request-log) request_log="${args[$((i + 1))]:-$request_log}" ;;
    --help|-h) exec "$wine_run" build/win32/bin/wshost.exe --help ;;
  esac
done
if [ "$port" = 0 ]; then
  echo "Open the address the host prints below in a browser; Ctrl+C stops it."
else
  echo "Open http://127.0.0.1:$port/ in a browser; Ctrl+C stops the host."
fi
if [ "$request_log" = - ]; then
  echo "Requests and replies are shown below."
else
  echo "Requests and replies are logged to $request_log (older ones in $request_log.1)."
fi
echo "The demo user is DEMO0001 with the PIN 123456; Demo_SimulateKey inserts or removes a key."
# The host handles Ctrl+C itself; the script goes on to stop Wine afterwards.
"$wine_run" build/win32/bin/wshost.exe --workdir "$demo_workdir" --web-root "$root/demo/web" \
  --request-log "$root/build/win32/run/requests.log" "$@" || true
