#!/usr/bin/env bash
# The installer as a user meets it, under Wine in a fresh prefix of its own
# (BUILD_DIR/installer-test/wineprefix, made anew on every run) whose Wine
# server it starts and stops, so that no other test's server or registration
# is involved. Only 127.0.0.1 on a free port; every step is bounded in time.
#   1. A silent installation writes the files, the settings, the Run value,
#      the uninstaller's entry and the demo component's registration, and
#      starts the host, which answers /health.
#   2. An installation over it while the host runs stops that host cleanly
#      (its log says "stopped") and succeeds, keeping the settings file.
#   3. An installation while the console host of the folder runs (it has no
#      stop window) cannot replace it and must fail.
#   4. A log-on (a plain wineboot, which is when Wine runs the Run key) starts
#      the installed host with its settings: /health on the installed port
#      says the module is loaded, COM.idl was read and the main class is
#      registered, and a page's request gets its reply from the demo component.
#   5. The uninstaller's QuietUninstallString stops that host and leaves no
#      file and no registry entry of the installation behind.
#   6. An installation with /DEMO=0 leaves the demo component out (no file,
#      no registration), and its uninstaller takes the rest away.
#   installer_test.sh BUILD_DIR SETUP_EXE PROBE
set -euo pipefail
build=$1
setup=$2
probe=$3
work="$build/installer-test"
export ZELKAPP_WINEPREFIX="$work/wineprefix"
wine_run="$build/wine-run"
name=zelkapp-wshost
main_class='{5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D}'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$name"

stop_server() {
  timeout 20 "$wine_run" --server -k >/dev/null 2>&1 || true
  timeout 20 "$wine_run" --server -w >/dev/null 2>&1 || true
}
console_pid=
stop_all() {
  [ -n "$console_pid" ] && kill -KILL "$console_pid" 2>/dev/null || true
  stop_server
}
trap stop_all EXIT

fail() {
  echo "installer_test: FAILED: $*" >&2
  for f in "$work"/*.log "${log_dir:-/nonexistent}"/*.log; do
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
    wine_do reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ *//p"
  else
    wine_do reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n "s/^ *(Default) *REG_SZ *//p"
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
install() {
  local log=$1
  shift
  wine_do "$setup" /S "$@" >"$work/$log" 2>&1
}

stop_server
rm -rf "$work"
mkdir -p "$work"
step "making a fresh prefix"
timeout 240 "$(dirname "$0")/../tools/wine-warm-up.sh" "$wine_run" >/dev/null || fail "no Wine prefix"
port=$(free_port) || fail "no free port"
local_app=$(wine_do cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
inst_win="$local_app\\Programs\\$name"
inst=$(unix_path "$inst_win")
log_dir=$(unix_path "$local_app\\$name")
[ -n "$inst" ] && [ -n "$log_dir" ] || fail "no Unix path for $inst_win"
host_log="$log_dir/wshost.log"

step "1. silent installation on port $port"
install setup-1.log "/PORT=$port" || fail "the installation exited with $?"
for f in wshost.exe wshostw.exe mod_websocket_zelkapp.dll zelk_demo_component.dll COM.idl \
         wshost.ini web/index.html web/zelkapp.js uninstall.exe; do
  [ -f "$inst/$f" ] || fail "$f is not in $inst"
done
grep -q "^port = $port" "$inst/wshost.ini" || fail "the settings file lacks the port"
grep -qF "request-log = $local_app\\$name\\requests.log" "$inst/wshost.ini" ||
  fail "the settings file lacks the request log in the user's folder"
run_value=$(reg_value "$run_key" "$name")
[ "$run_value" = "\"$inst_win\\wshostw.exe\" --config \"$inst_win\\wshost.ini\"" ] ||
  fail "the Run value is \"$run_value\""
for v in DisplayName UninstallString QuietUninstallString DisplayVersion InstallLocation; do
  [ -n "$(reg_value "$uninstall_key" "$v")" ] || fail "the uninstaller's entry lacks $v"
done
[ "$(reg_value "$uninstall_key" InstallLocation)" = "$inst_win" ] || fail "InstallLocation is wrong"
for root in HKCU HKLM; do
  [ "$(reg_value "$root\\Software\\Classes\\CLSID\\$main_class\\InprocServer32")" = \
    "$inst_win\\zelk_demo_component.dll" ] || fail "the demo component is not registered under $root"
done
"$probe" --port "$port" --wait 60 health >"$work/health-1.log" 2>&1 ||
  fail "the host that the installation started does not answer /health"
grep -q '"module_loaded":true' "$work/health-1.log" || fail "the module is not loaded"

step "2. installation over the running host"
printf '; a line of the user\r\n' >>"$inst/wshost.ini"
install setup-2.log "/PORT=$port" /START=0 || fail "the installation over the running host exited with $?"
grep -q "^; a line of the user" "$inst/wshost.ini" || fail "the settings file was not kept"
"$probe" --port "$port" --wait 10 down >>"$work/probe.log" 2>&1 || fail "the host still runs"
[ "$(tr -d '\r' <"$host_log" | grep -c ' wshost: stopped$')" = 1 ] ||
  fail "the host did not stop cleanly (no \"stopped\" line in its log)"

step "3. installation while the console host runs"
"$wine_run" "$inst/wshost.exe" --port 0 --request-log - </dev/null >"$work/console.log" 2>&1 &
console_pid=$!
for _ in $(seq 1 300); do
  grep -q "listening on" "$work/console.log" && break
  sleep 0.1
done
grep -q "listening on" "$work/console.log" || fail "the console host did not start"
if install setup-3.log "/PORT=$port" /START=0; then
  fail "the installation reported success though wshost.exe could not be replaced"
fi
kill -INT "$console_pid"
for _ in $(seq 1 150); do
  kill -0 "$console_pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$console_pid" 2>/dev/null && fail "the console host did not stop on Ctrl+C"
console_pid=
install setup-4.log "/PORT=$port" /START=0 || fail "the installation after it exited with $?"

step "4. log-on"
wine_do wineboot >"$work/wineboot.log" 2>&1 || fail "wineboot exited with $?"
"$probe" --port "$port" --wait 60 health >"$work/health-2.log" 2>&1 ||
  fail "the host started at log-on does not answer /health on the installed port"
for fact in '"module_loaded":true' '"com_idl_found":true' '"main_class_registered":true'; do
  grep -qF "$fact" "$work/health-2.log" || fail "/health of the host started at log-on lacks $fact"
done
grep -q '"com_idl_methods":[1-9]' "$work/health-2.log" || fail "the host read no method from COM.idl"
"$probe" --port "$port" call SOF_GetVersion >"$work/call.log" 2>&1 ||
  fail "no reply from the demo component through the installed host"
grep -q '"retVal" : "[^"]' "$work/call.log" || fail "the reply has an empty retVal"
for _ in $(seq 1 50); do
  grep -q SOF_GetVersion "$log_dir/requests.log" 2>/dev/null && break
  sleep 0.1
done
grep -q SOF_GetVersion "$log_dir/requests.log" || fail "the request is not in the request log"

step "5. silent uninstallation"
quiet=$(reg_value "$uninstall_key" QuietUninstallString)
uninstaller=$(echo "$quiet" | sed -n 's/^"\([^"]*\)" *\(.*\)$/\1/p')
arguments=$(echo "$quiet" | sed -n 's/^"\([^"]*\)" *\(.*\)$/\2/p')
[ "$arguments" = /S ] || fail "QuietUninstallString is \"$quiet\""
# It copies itself away and returns at once; the copy does the work.
wine_do "$uninstaller" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller exited with $?"
for _ in $(seq 1 300); do
  [ ! -e "$inst" ] && ! reg_has "$uninstall_key" && break
  sleep 0.2
done
[ ! -e "$inst" ] || fail "$inst is still there: $(cd "$inst" && find . | tr '\n' ' ')"
[ ! -e "$log_dir" ] || fail "$log_dir is still there: $(cd "$log_dir" && find . | tr '\n' ' ')"
! reg_has "$uninstall_key" || fail "the uninstaller's entry is still there"
! reg_has "$run_key" /v "$name" || fail "the Run value is still there"
for root in HKCU HKLM; do
  ! reg_has "$root\\Software\\Classes\\CLSID\\$main_class" ||
    fail "the demo component is still registered under $root"
done
"$probe" --port "$port" --wait 10 down >>"$work/probe.log" 2>&1 || fail "the host still runs"

step "6. silent installation without the demo component"
install setup-5.log "/PORT=$port" /DEMO=0 /START=0 || fail "the installation without the demo exited with $?"
[ -f "$inst/wshostw.exe" ] || fail "wshostw.exe is not in $inst"
[ ! -e "$inst/zelk_demo_component.dll" ] || fail "the demo component was installed though left out"
for root in HKCU HKLM; do
  ! reg_has "$root\\Software\\Classes\\CLSID\\$main_class" ||
    fail "the demo component is registered under $root though left out"
done
wine_do "$inst/uninstall.exe" /S >>"$work/uninstall.log" 2>&1 || fail "the uninstaller exited with $?"
for _ in $(seq 1 300); do
  [ ! -e "$inst" ] && ! reg_has "$uninstall_key" && break
  sleep 0.2
done
[ ! -e "$inst" ] || fail "$inst is still there after the second uninstallation"
step "passed"
