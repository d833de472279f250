#!/usr/bin/env bash
# Runs an end-to-end test program whose host must start its own Wine server:
# under Wine every socket is a descriptor of the Wine server, not of the
# program, so a descriptor limit given to the host reaches its sockets only
# when the server is started by the host and inherits the limit. The prefix
# is BUILD_DIR/own-server-wineprefix, which no other test shares.
#   run_with_own_server.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
build=$1
shift
export WSHOST_OWN_WINE_SERVER=1
exec "$(dirname "$0")/../../tools/run_in_own_prefix.sh" --server-by-program "$build" own-server "$@"
