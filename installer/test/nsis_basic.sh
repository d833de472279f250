# The NSIS installer's main path, as a user meets it:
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
console_pid=
stop_all() {
  [ -n "$console_pid" ] && kill -KILL "$console_pid" 2>/dev/null || true
  stop_server
}
trap stop_all EXIT

fresh_prefix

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
"$PROBE" --port "$port" --wait 60 health >"$WORK/health-1.log" 2>&1 ||
  fail "the host that the installation started does not answer /health"
grep -q '"module_loaded":true' "$WORK/health-1.log" || fail "the module is not loaded"

step "2. installation over the running host"
printf '; a line of the user\r\n' >>"$inst/wshost.ini"
install setup-2.log "/PORT=$port" /START=0 || fail "the installation over the running host exited with $?"
grep -q "^; a line of the user" "$inst/wshost.ini" || fail "the settings file was not kept"
"$PROBE" --port "$port" --wait 10 down >>"$WORK/probe.log" 2>&1 || fail "the host still runs"
[ "$(tr -d '\r' <"$host_log" | grep -c ' wshost\[[0-9]*\]: stopped$')" = 1 ] ||
  fail "the host did not stop cleanly (no \"stopped\" line in its log)"

step "3. installation while the console host runs"
"$wine_run" "$inst/wshost.exe" --port 0 --request-log - </dev/null >"$WORK/console.log" 2>&1 &
console_pid=$!
for _ in $(seq 1 300); do
  grep -q "listening on" "$WORK/console.log" && break
  sleep 0.1
done
grep -q "listening on" "$WORK/console.log" || fail "the console host did not start"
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
wine_do wineboot >"$WORK/wineboot.log" 2>&1 || fail "wineboot exited with $?"
"$PROBE" --port "$port" --wait 60 health >"$WORK/health-2.log" 2>&1 ||
  fail "the host started at log-on does not answer /health on the installed port"
for fact in '"module_loaded":true' '"com_idl_found":true' '"main_class_registered":true'; do
  grep -qF "$fact" "$WORK/health-2.log" || fail "/health of the host started at log-on lacks $fact"
done
grep -q '"com_idl_methods":[1-9]' "$WORK/health-2.log" || fail "the host read no method from COM.idl"
"$PROBE" --port "$port" call SOF_GetVersion >"$WORK/call.log" 2>&1 ||
  fail "no reply from the demo component through the installed host"
grep -q '"retVal" : "[^"]' "$WORK/call.log" || fail "the reply has an empty retVal"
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
wine_do "$uninstaller" /S >"$WORK/uninstall.log" 2>&1 || fail "the uninstaller exited with $?"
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
"$PROBE" --port "$port" --wait 10 down >>"$WORK/probe.log" 2>&1 || fail "the host still runs"

step "6. silent installation without the demo component"
install setup-5.log "/PORT=$port" /DEMO=0 /START=0 || fail "the installation without the demo exited with $?"
[ -f "$inst/wshostw.exe" ] || fail "wshostw.exe is not in $inst"
[ ! -e "$inst/zelk_demo_component.dll" ] || fail "the demo component was installed though left out"
for root in HKCU HKLM; do
  ! reg_has "$root\\Software\\Classes\\CLSID\\$main_class" ||
    fail "the demo component is registered under $root though left out"
done
wine_do "$inst/uninstall.exe" /S >>"$WORK/uninstall.log" 2>&1 || fail "the uninstaller exited with $?"
for _ in $(seq 1 300); do
  [ ! -e "$inst" ] && ! reg_has "$uninstall_key" && break
  sleep 0.2
done
[ ! -e "$inst" ] || fail "$inst is still there after the second uninstallation"
