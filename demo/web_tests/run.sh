#!/usr/bin/env bash
# Runs the browser client's tests under Node's test runner. The ctest entry
# zelkapp_js runs it through wshost/e2e/run_with_demo.sh, which prepares the
# demo's prefix and sets WSHOST_WORKDIR beside WSHOST_EXE and WSHOST_LAUNCHER.
#   run.sh [TEST_FILE...]     every *.test.mjs of this folder by default
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if ! command -v node >/dev/null 2>&1; then
  echo "run.sh: node is not installed: run tools/setup.sh" >&2
  exit 1
fi
for package in ws typescript esbuild; do
  if [ ! -f "$root/node_modules/$package/package.json" ]; then
    echo "run.sh: the npm packages of package.json are not installed ($package): run tools/setup.sh" >&2
    exit 1
  fi
done
if [ $# -eq 0 ]; then set -- "$here"/*.test.mjs; fi
exec node --test "$@"
