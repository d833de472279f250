#!/usr/bin/env bash
# The installers as deployers meet them, under Wine. Each scenario in
# installer/test/ (every file but lib.sh, in name order) runs in a fresh prefix
# of its own (BUILD_DIR/installer-test/SCENARIO/wineprefix) whose Wine server
# it starts and stops, so that no other test's server or registration is
# involved. Only 127.0.0.1 on a free port; every step is bounded in time.
#   installer_test.sh BUILD_DIR SETUP_EXE PROBE [SCENARIO...]
# With scenario names (such as nsis_basic) only those run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$1" && pwd)
SETUP=$(realpath "$2")
PROBE=$(realpath "$3")
export BUILD SETUP PROBE
shift 3
scenarios=("$@")
if [ ${#scenarios[@]} -eq 0 ]; then
  for f in "$here"/test/*.sh; do
    [ "$(basename "$f")" = lib.sh ] || scenarios+=("$(basename "$f" .sh)")
  done
fi
for s in "${scenarios[@]}"; do
  echo "installer_test: scenario $s"
  WORK="$BUILD/installer-test/$s" bash -euo pipefail -c \
    'source "$1/test/lib.sh"; trap stop_server EXIT; source "$1/test/$2.sh"' _ "$here" "$s"
done
echo "installer_test: passed"
