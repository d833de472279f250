# What every installer scenario shares: the Wine prefix of its own, the
# registry and path helpers, a free port and the failure report. Sourced by
# installer/installer_test.sh before each scenario; a scenario sees BUILD
# (the win32 build folder), SETUP (the NSIS installer), PROBE (the native
# probe) and WORK (its own folder, made anew).
name=zelkapp-wshost
main_class='{5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D}'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$name"
wine_run="$BUILD/wine-run"
export ZELKAPP_WINEPREFIX="$WORK/wineprefix"

stop_server() {
  timeout 20 "$wine_run" --server -k >/dev/null 2>&1 || true
  timeout 20 "$wine_run" --server -w >/dev/null 2>&1 || true
}

fail() {
  echo "installer_test: FAILED: $*" >&2
  for f in "$WORK"/*.log "${log_dir:-/nonexistent}"/*.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}
step() { echo "installer_test: $*"; }

# Windows programs of the prefix, bounded, with no terminal of ours held open.
wine_do() { timeout 120 "$wine_run" "$@" </dev/null; }
reg_has() { wine_do reg query "$@" >/dev/null 2>&1; }
# The data of a key's REG_SZ value; without a name, of its default value.
reg_value() {
  if [ $# -gt 1 ]; then
    wine_do reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
  else
    wine_do reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n "s/^ *(Default) *REG_[A-Z_]* *//p"
  fi
}
unix_path() { wine_do winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# Below the system's range of ephemeral ports: the other tests' connections
# take their local ports from that range, and one that held the chosen port
# for a moment would keep the installed host from listening on it.
free_port() {
  local p low=32768
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 11024 ] || low=32768
  for p in $(shuf -i 10000-$((low - 1)) -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  return 1
}
# install LOG [OPTION...]: the NSIS installer, silent; its exit code is the
# function's.
install() {
  local log=$1
  shift
  wine_do "$SETUP" /S "$@" >"$WORK/$log" 2>&1
}

# A fresh prefix with its own Wine server, and the paths of the user's
# installation in it: port, local_app, inst_win, inst, log_dir, host_log.
fresh_prefix() {
  stop_server
  rm -rf "$WORK"
  mkdir -p "$WORK"
  step "making a fresh prefix"
  timeout 240 "$(dirname "${BASH_SOURCE[0]}")/../../tools/wine-warm-up.sh" "$wine_run" >/dev/null ||
    fail "no Wine prefix"
  # The scenarios' clients (the probe) are native programs, whose connections Wine names no
  # process for: every host installed here serves them.
  wine_do reg add 'HKCU\Software\Policies\zelkapp\wshost' /v peer-check /d off /f \
    >"$WORK/peer-check-policy.log" 2>&1 || fail "reg add of the user policy peer-check failed"
  port=$(free_port) || fail "no free port"
  local_app=$(wine_do cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
  inst_win="$local_app\\Programs\\$name"
  inst=$(unix_path "$inst_win")
  log_dir=$(unix_path "$local_app\\$name")
  [ -n "$inst" ] && [ -n "$log_dir" ] || fail "no Unix path for $inst_win"
  host_log="$log_dir/wshost.log"
}

# The uninstall entry's QuietUninstallString run as a deployer's script runs
# it, through cmd; its exit code is the function's.
#   quiet_uninstall LOG
quiet_uninstall() {
  local quiet
  quiet=$(reg_value "$uninstall_key" QuietUninstallString)
  [ -n "$quiet" ] || fail "the uninstaller's entry has no QuietUninstallString"
  printf '@%s\r\n@exit /b %%errorlevel%%\r\n' "$quiet" >"$ZELKAPP_WINEPREFIX/drive_c/quiet-uninstall.bat"
  wine_do cmd /c 'C:\quiet-uninstall.bat' >"$WORK/$1" 2>&1
}
# The installed files with their checksums, one line each, to compare.
folder_sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum); }
# The console host of the installation's folder (or of the one given), which
# has no stop window and so holds wshost.exe against any installer; on a port
# of its own (0: a free one).
#   start_console [FOLDER]
console_pid=
start_console() {
  "$wine_run" "${1:-$inst}/wshost.exe" --port 0 --request-log - </dev/null >"$WORK/console.log" 2>&1 &
  console_pid=$!
  for _ in $(seq 1 300); do
    grep -q "listening on" "$WORK/console.log" && return 0
    sleep 0.1
  done
  fail "the console host did not start"
}
stop_console() {
  kill -INT "$console_pid"
  for _ in $(seq 1 150); do
    kill -0 "$console_pid" 2>/dev/null || { console_pid=; return 0; }
    sleep 0.2
  done
  fail "the console host did not stop on Ctrl+C"
}
# The test installers of installer/CMakeLists.txt.
older_setup="$BUILD/installer/test-installers/zelkapp-wshost-setup-older-with-retired-file.exe"
newer_setup="$BUILD/installer/test-installers/zelkapp-wshost-setup-newer.exe"
install_with() {
  local setup=$1 log=$2
  shift 2
  wine_do "$setup" /S "$@" >"$WORK/$log" 2>&1
}

# The MSI scenarios' (msi.sh, msi_browser_policy.sh): the two MSIs, their
# versions and Windows paths, and the machine-wide installation's folder:
# msi_file, upgrade_file, version, upgrade_version, msi_win, upgrade_win,
# work_win, machine_win, machine. After fresh_prefix.
msi_paths() {
  msi_file=$(ls "$BUILD"/installer/zelkapp-wshost-*.msi | head -n 1)
  upgrade_file=$(ls "$BUILD"/installer/test-installers/zelkapp-wshost-*-upgrade-test.msi | head -n 1)
  [ -f "$msi_file" ] && [ -f "$upgrade_file" ] || fail "no MSI in $BUILD/installer"
  version=$(basename "$msi_file" .msi | sed 's/^zelkapp-wshost-//')
  upgrade_version=$(basename "$upgrade_file" .msi | sed 's/^zelkapp-wshost-//; s/-upgrade-test$//')
  msi_win=$(wine_do winepath -w "$msi_file" 2>/dev/null | tr -d '\r')
  upgrade_win=$(wine_do winepath -w "$upgrade_file" 2>/dev/null | tr -d '\r')
  work_win=$(wine_do winepath -w "$WORK" 2>/dev/null | tr -d '\r')
  machine_win="$(wine_do cmd /c echo %ProgramFiles% 2>/dev/null | tr -d '\r')\\$name"
  machine=$(unix_path "$machine_win")
  [ -n "$machine" ] || fail "no Unix path for $machine_win"
}
# msiexec LOG ARGUMENT...: silent, with a verbose log in WORK; its exit code
# is the function's, and the seconds it took are in $took.
msiexec() {
  local log=$1 start status=0
  shift
  start=$(date +%s.%N)
  wine_do msiexec "$@" /qn /l*v "$work_win\\$log" >/dev/null 2>&1 || status=$?
  took=$(awk "BEGIN { printf \"%.2f\", $(date +%s.%N) - $start }")
  return $status
}
