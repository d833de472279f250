#!/usr/bin/env bash
# Runs an end-to-end test program against the host with the demo component:
# prepares the demo's prefix and working directory, runs the program there,
# and stops the prefix's Wine server whatever happened.
#   run_with_demo.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
build=$1
shift
. "$(dirname "$0")/../../tools/demo-prefix.sh"
trap demo_prefix_stop EXIT
demo_prefix_start "$build"
export WSHOST_WORKDIR="$demo_workdir"
# The program's Wine processes keep no share of the prefix's lock.
"$@" {demo_lock_fd}>&-
