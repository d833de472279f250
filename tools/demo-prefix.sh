# Sourced by tools/run.sh and by the end-to-end test with the demo component:
# the demo runs in a Wine prefix of its own, so that registering the demo
# component never disturbs the test component of the tests' prefix.
#   demo_prefix_start BUILD_DIR   prepares BUILD_DIR/demo-wineprefix and
#                                 BUILD_DIR/demo-run (the host's working
#                                 directory, holding demo/COM.idl, whose
#                                 Windows name is $demo_workdir)
#   demo_prefix_stop              stops that prefix's Wine server
demo_prefix_start() {
  local build=$1 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  export ZELKAPP_WINEPREFIX="$build/demo-wineprefix"
  demo_wine_run="$build/wine-run"
  "$demo_wine_run" --init </dev/null >/dev/null 2>&1
  "$demo_wine_run" --server -p </dev/null >/dev/null 2>&1 || true
  "$demo_wine_run" cmd /c exit </dev/null >/dev/null 2>&1
  local dll
  dll=$("$demo_wine_run" winepath -w "$build/bin/zelk_demo_component.dll" 2>/dev/null)
  "$demo_wine_run" regsvr32 /s "$dll" </dev/null >/dev/null 2>&1
  mkdir -p "$build/demo-run"
  cp "$root/demo/COM.idl" "$build/demo-run/COM.idl"
  demo_run_dir="$build/demo-run"
  # The host's --workdir, as Windows programs under Wine name it.
  demo_workdir=$("$demo_wine_run" winepath -w "$demo_run_dir" 2>/dev/null)
}

demo_prefix_stop() {
  [ -n "${demo_wine_run:-}" ] && "$demo_wine_run" --server -k >/dev/null 2>&1 || true
}
