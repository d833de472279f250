# The machine-wide MSI under Wine's msiexec, as a deployer runs it:
#   1. A silent installation (START=0) puts the programs, the client and the
#      settings file in Program Files and the log-on start in HKLM's Run key,
#      and leaves the demo component (a feature that is off) out.
#   2. wshost --stop: a window-less host of the installed folder and one of
#      another folder run; the installed folder's wshost.exe --stop stops
#      its own host cleanly and leaves the other running.
#   3. A log-on starts the installed host with the machine's settings file
#      (edited to a free port, which a program of the test holds, as another
#      user's host would); it answers /health on the next port of its range.
#   4. ADDLOCAL=Demo stops the host cleanly, adds the demo component (its
#      class, registered by the package's own rows, and its COM.idl) and
#      starts the host again, which calls it.
#   5. A major upgrade over the running host stops it cleanly, replaces the
#      files, keeps the edited settings file and the demo, and starts the
#      host again.
#   6. The older MSI over the newer is refused, and changes nothing.
#   7. msiexec /x stops the host and leaves no file, Run value, class or
#      uninstall entry of the package.
#   8. With a vendor's class registered, ADDLOCAL=Main,Demo installs the rest
#      without the demo, and uninstalling leaves the vendor's class as it was.
machine_run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
machine_uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
class_key="HKLM\\Software\\Classes\\CLSID\\$main_class"
vendor_dll='C:\vendor\vendor.dll'
other_pid=
held_pid=

stop_all() {
  if [ -n "$held_pid" ]; then
    kill -KILL "$held_pid" 2>/dev/null || true
    wait "$held_pid" 2>/dev/null || true
  fi
  if [ -n "$other_pid" ]; then
    timeout 60 "$wine_run" "$WORK/other/wshost.exe" --stop </dev/null >/dev/null 2>&1 || true
    kill -KILL "$other_pid" 2>/dev/null || true
  fi
  stop_server
}
trap stop_all EXIT

fresh_prefix
msi_paths
# Clean shutdowns in the host log of this user (its default folder, as the
# settings file names no request log).
clean_stops() { tr -d '\r' <"$host_log" 2>/dev/null | grep -c 'wshost\[[0-9]*\]: stopped$' || true; }
# The DisplayVersion of each uninstall entry of the package, one a line.
package_versions() {
  wine_do reg query "$machine_uninstall_key" /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ { if (ours) print v; ours = 0; v = "" }
         /DisplayName .*wshost with mod_websocket_zelkapp/ { ours = 1 }
         /DisplayVersion/ { v = $NF }
         END { if (ours) print v }'
}
log_on() {
  wine_do wineboot >>"$WORK/wineboot.log" 2>&1 || fail "wineboot exited with $?"
  "$PROBE" --port "$port" --wait 60 health >"$WORK/$1" 2>&1 ||
    fail "the host started at log-on does not answer /health on port $port"
}

step "1. silent installation of $(basename "$msi_file")"
msiexec install-1.log /i "$msi_win" START=0 || fail "msiexec /i exited with $?"
step "   installed in $took s"
for f in wshost.exe wshostw.exe mod_websocket_zelkapp.dll wshost.ini wshost-defaults.ini web/index.html web/zelkapp.js; do
  [ -f "$machine/$f" ] || fail "$f is not in $machine"
done
for f in zelk_demo_component.dll COM.idl; do
  [ ! -e "$machine/$f" ] || fail "$f of the demo was installed though its feature is off"
done
! reg_has "$class_key" || fail "the main class is registered though the demo is off"
run_value=$(reg_value "$machine_run_key" "$name")
[ "$run_value" = "\"$machine_win\\wshostw.exe\" --config \"$machine_win\\wshost.ini\"" ] ||
  fail "the Run value is \"$run_value\""
[ "$(package_versions)" = "$version" ] || fail "the uninstall entries say \"$(package_versions)\""
grep -q '^port = 8780' "$machine/wshost.ini" || fail "the settings file lacks the default port"
grep -q '^ports = 10' "$machine/wshost.ini" || fail "the settings file gives no range of 10 ports"
! grep -q '^request-log' "$machine/wshost.ini" || fail "the settings file names a request log"
"$PROBE" --port "$port" --wait 2 down >>"$WORK/probe.log" 2>&1 || fail "a host runs though START=0"
# The range's first port is held by a program that closes every connection
# unanswered, as another user's host would; the host takes the next one.
held=$port
port=$((held + 1))
"$PROBE" --port "$port" --wait 1 down >>"$WORK/probe.log" 2>&1 || fail "port $port is taken"
node -e 'require("net").createServer((s) => s.destroy()).listen(Number(process.argv[1]), "127.0.0.1")' \
  "$held" </dev/null >/dev/null 2>&1 &
held_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$held") 2>/dev/null && break; sleep 0.1; done
(exec 3<>"/dev/tcp/127.0.0.1/$held") 2>/dev/null || fail "port $held could not be held"
# An administrator's edits, which every later step must keep.
sed -i "s/^port = 8780/port = $held/" "$machine/wshost.ini"
printf '; a line of the administrator\r\n' >>"$machine/wshost.ini"

step "2. wshost --stop stops the hosts of its own folder only"
mkdir -p "$WORK/other"
cp "$machine/wshost.exe" "$machine/wshostw.exe" "$machine/mod_websocket_zelkapp.dll" "$WORK/other/"
other_port=$(free_port) || fail "no free port"
while [ "$other_port" = "$port" ] || [ "$other_port" = "$held" ]; do other_port=$(free_port) || fail "no free port"; done
# Its logs in a folder of its own, away from the installed host's.
"$wine_run" "$WORK/other/wshostw.exe" --port "$other_port" --request-log "$work_win\\other\\requests.log" \
  </dev/null >/dev/null 2>&1 &
other_pid=$!
"$wine_run" "$machine/wshostw.exe" --config "$machine_win\\wshost.ini" </dev/null >/dev/null 2>&1 &
"$PROBE" --port "$port" --wait 60 health >"$WORK/health-own.log" 2>&1 || fail "the installed host does not start"
"$PROBE" --port "$other_port" --wait 60 health >"$WORK/health-other.log" 2>&1 ||
  fail "the host of another folder does not start"
stops_before=$(clean_stops)
wine_do "$machine/wshost.exe" --stop >"$WORK/stop-1.log" 2>&1 || fail "wshost --stop exited with $?"
grep -qF "stopped $machine_win\\wshostw.exe (process " "$WORK/stop-1.log" ||
  fail "wshost --stop does not say what it stopped: $(cat "$WORK/stop-1.log")"
[ "$(grep -c '^wshost: stopped' "$WORK/stop-1.log")" = 1 ] || fail "wshost --stop stopped more than its own host"
"$PROBE" --port "$port" --wait 10 down >>"$WORK/probe.log" 2>&1 || fail "the installed host still runs"
[ "$(clean_stops)" = $((stops_before + 1)) ] || fail "the installed host did not stop cleanly"
"$PROBE" --port "$other_port" health >>"$WORK/probe.log" 2>&1 || fail "the host of another folder was stopped"
wine_do "$machine/wshost.exe" --stop >"$WORK/stop-2.log" 2>&1 || fail "a second wshost --stop exited with $?"
grep -q "^wshost: no host of .* runs" "$WORK/stop-2.log" || fail "wshost --stop with none running: $(cat "$WORK/stop-2.log")"
if wine_do "$machine/wshost.exe" --stop --port 1 >"$WORK/stop-3.log" 2>&1; then
  fail "wshost --stop took another setting"
fi
wine_do "$WORK/other/wshost.exe" --stop >"$WORK/stop-4.log" 2>&1 || fail "the other folder's --stop exited with $?"
"$PROBE" --port "$other_port" --wait 10 down >>"$WORK/probe.log" 2>&1 || fail "the other folder's host still runs"
other_pid=

step "3. log-on"
log_on health-1.log
grep -q '"module_loaded":true' "$WORK/health-1.log" || fail "the module is not loaded"
grep -q '"main_class_registered":false' "$WORK/health-1.log" || fail "a main class is registered without the demo"
grep -q "\"port\":$port,\"ports\":{\"count\":10,\"first\":$held,\"taken\":\[$held\]}" "$WORK/health-1.log" ||
  fail "/health does not say that the host took port $port of the range from $held: $(cat "$WORK/health-1.log")"

step "4. the demo feature (ADDLOCAL=Demo)"
stops_before=$(clean_stops)
msiexec demo.log /i "$msi_win" ADDLOCAL=Demo || fail "msiexec ADDLOCAL=Demo exited with $?"
step "   added in $took s"
[ "$(clean_stops)" = $((stops_before + 1)) ] || fail "the host did not stop cleanly for the change"
[ -f "$machine/zelk_demo_component.dll" ] && [ -f "$machine/COM.idl" ] || fail "the demo's files are missing"
[ "$(reg_value "$class_key\\InprocServer32")" = "$machine_win\\zelk_demo_component.dll" ] ||
  fail "the main class names \"$(reg_value "$class_key\\InprocServer32")\""
[ "$(reg_value "$class_key\\InprocServer32" ThreadingModel)" = Both ] || fail "the class has no ThreadingModel Both"
"$PROBE" --port "$port" --wait 30 health >"$WORK/health-2.log" 2>&1 || fail "the host was not started again"
grep -q '"main_class_registered":true' "$WORK/health-2.log" || fail "the host finds no main class"
grep -q '"com_idl_methods":[1-9]' "$WORK/health-2.log" || fail "the host read no method from COM.idl"
"$PROBE" --port "$port" call SOF_GetVersion >"$WORK/call.log" 2>&1 || fail "no reply from the demo component"
grep -q '"retVal" : "[^"]' "$WORK/call.log" || fail "the reply has an empty retVal"

step "5. major upgrade to $upgrade_version over the running host"
stops_before=$(clean_stops)
old_stamp=$(stat -c %Z "$machine/wshost.exe")
sleep 1  # a file written again now has another change time (the cabinet sets its modification time)
msiexec upgrade.log /i "$upgrade_win" || fail "the upgrade exited with $?"
step "   upgraded in $took s"
[ "$(clean_stops)" -ge $((stops_before + 1)) ] || fail "the host was not stopped cleanly by the upgrade"
[ "$(package_versions)" = "$upgrade_version" ] ||
  fail "the uninstall entries say \"$(package_versions)\" after the upgrade (one of $upgrade_version expected)"
[ "$(stat -c %Z "$machine/wshost.exe")" != "$old_stamp" ] || fail "wshost.exe was not replaced"
grep -q "^port = $held" "$machine/wshost.ini" && grep -q '^; a line of the administrator' "$machine/wshost.ini" ||
  fail "the upgrade did not keep the edited settings file"
[ -f "$machine/zelk_demo_component.dll" ] || fail "the upgrade dropped the demo feature"
"$PROBE" --port "$port" --wait 30 health >"$WORK/health-3.log" 2>&1 || fail "the host was not started again"

step "6. the older version over the newer is refused"
refused=0
msiexec downgrade.log /i "$msi_win" || refused=$?
[ "$refused" != 0 ] || fail "the downgrade was accepted"
step "   refused in $took s (exit $refused)"
[ "$(package_versions)" = "$upgrade_version" ] || fail "the refused downgrade changed the installed version"
"$PROBE" --port "$port" health >>"$WORK/probe.log" 2>&1 || fail "the refused downgrade stopped the host"

step "7. msiexec /x"
stops_before=$(clean_stops)
msiexec uninstall-1.log /x "$upgrade_win" || fail "msiexec /x exited with $?"
step "   uninstalled in $took s"
"$PROBE" --port "$port" --wait 10 down >>"$WORK/probe.log" 2>&1 || fail "the host still runs"
[ "$(clean_stops)" = $((stops_before + 1)) ] || fail "the host was not stopped cleanly by the uninstallation"
[ ! -e "$machine" ] || fail "$machine is still there: $(cd "$machine" && find . | tr '\n' ' ')"
! reg_has "$machine_run_key" /v "$name" || fail "the Run value is still there"
! reg_has "$class_key" || fail "the main class is still registered"
[ -z "$(package_versions)" ] || fail "the uninstall entry is still there"

step "8. a vendor's class is never taken over"
wine_do reg add "$class_key\\InprocServer32" /ve /d "$vendor_dll" /f >/dev/null 2>&1 || fail "reg add failed"
msiexec install-2.log /i "$msi_win" ADDLOCAL=Main,Demo START=0 || fail "msiexec /i with the vendor's class exited with $?"
[ -f "$machine/wshostw.exe" ] || fail "the rest was not installed beside the vendor's class"
[ ! -e "$machine/zelk_demo_component.dll" ] && [ ! -e "$machine/COM.idl" ] ||
  fail "the demo was installed over the vendor's class"
[ "$(reg_value "$class_key\\InprocServer32")" = "$vendor_dll" ] || fail "the vendor's class was changed"
msiexec uninstall-2.log /x "$msi_win" || fail "msiexec /x exited with $?"
[ ! -e "$machine" ] || fail "$machine is still there after the second uninstallation"
[ "$(reg_value "$class_key\\InprocServer32")" = "$vendor_dll" ] || fail "uninstalling removed the vendor's class"
