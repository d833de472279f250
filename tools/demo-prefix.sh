# Sourced by tools/run.sh, tools/bench.sh and the end-to-end tests with the
# demo component: the demo runs in a Wine prefix of its own, so that
# registering the demo component never disturbs the test component of the
# tests' prefix.
#   demo_prefix_prepare BUILD_DIR  prepares BUILD_DIR/demo-wineprefix and its
#                                  Wine server, and counts this run as a user
#                                  of the prefix
#   demo_prefix_register           registers the demo component there and
#                                  prepares BUILD_DIR/demo-run (the host's
#                                  working directory, holding demo/COM.idl,
#                                  whose Windows name is $demo_workdir)
#   demo_prefix_start BUILD_DIR    both
#   demo_wine ARGS...              BUILD_DIR/wine-run ARGS in the prefix
#   demo_prefix_stop               stops that prefix's Wine server, when no
#                                  other run still uses the prefix
# Several runs may use the prefix at once (tools/run.sh on two ports, or while
# the tests run): each holds BUILD_DIR/demo-wineprefix.lock shared, and only
# the run that can take it whole at its end stops the server, which every
# program of the prefix needs. No Wine program gets the lock's descriptor,
# so none keeps a run's share after the run.
demo_prefix_prepare() {
  local build=$1
  export ZELKAPP_WINEPREFIX="$build/demo-wineprefix"
  demo_wine_run="$build/wine-run"
  demo_build=$build
  exec {demo_lock_fd}>>"$build/demo-wineprefix.lock"
  if ! flock -s -w 120 "$demo_lock_fd"; then
    echo "demo-prefix: $build/demo-wineprefix.lock stayed locked for 120 s" >&2
    return 1
  fi
  "$(dirname "${BASH_SOURCE[0]}")/wine-warm-up.sh" "$demo_wine_run" >/dev/null {demo_lock_fd}>&-
}

demo_prefix_register() {
  local root dll
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  dll=$(demo_wine winepath -w "$demo_build/bin/zelk_demo_component.dll" 2>/dev/null)
  demo_wine regsvr32 /s "$dll" </dev/null >/dev/null 2>&1
  mkdir -p "$demo_build/demo-run"
  cp "$root/demo/COM.idl" "$demo_build/demo-run/COM.idl"
  demo_run_dir="$demo_build/demo-run"
  # The host's --workdir, as Windows programs under Wine name it.
  demo_workdir=$(demo_wine winepath -w "$demo_run_dir" 2>/dev/null)
}

demo_prefix_start() {
  demo_prefix_prepare "$1"
  demo_prefix_register
}

demo_wine() {
  "$demo_wine_run" "$@" {demo_lock_fd}>&-
}

demo_prefix_stop() {
  [ -n "${demo_lock_fd:-}" ] || return 0
  # Taking the lock whole lets this run's share go first; it fails while
  # another run holds its share, and that run stops the server at its end.
  if flock -x -n "$demo_lock_fd"; then
    demo_wine --server -k >/dev/null 2>&1 || true
  fi
  exec {demo_lock_fd}>&-
  demo_lock_fd=
}
