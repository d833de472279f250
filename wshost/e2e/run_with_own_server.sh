#!/usr/bin/env bash
# Runs an end-to-end test program whose host must start its own Wine server:
# under Wine every socket is a descriptor of the Wine server, not of the
# program, so a descriptor limit given to the host reaches its sockets only
# when the server is started by the host and inherits the limit. Uses a prefix
# of its own (BUILD_DIR/own-server-wineprefix) so that no other test shares
# that server, makes sure none of its servers is running when the program
# starts, and stops it whatever happened.
#   run_with_own_server.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
build=$1
shift
export ZELKAPP_WINEPREFIX="$build/own-server-wineprefix"
wine_run="$build/wine-run"
stop_server() {
  "$wine_run" --server -k >/dev/null 2>&1 || true
  "$wine_run" --server -w >/dev/null 2>&1 || true
}
trap stop_server EXIT
"$wine_run" --init </dev/null >/dev/null 2>&1
stop_server
export WSHOST_OWN_WINE_SERVER=1
"$@"
