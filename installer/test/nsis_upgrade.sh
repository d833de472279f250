# Upgrades, downgrades and a move to another folder, with the test installers
# of other versions (installer/CMakeLists.txt):
#   1. The older version installs a file this version no longer has.
#   2. The newer version over it removes that file, and its record lacks it.
#   3. This version over the newer one is refused with 2 and a message, and
#      nothing changes (the host keeps running), as with a /DOWNGRADE value
#      other than 0 or 1; with /DOWNGRADE=1 it is installed.
#   4. An installation with /D= in another folder moves the installation: the
#      first folder's host stopped and its folder removed, the settings taken
#      along, one Run value naming the new folder, the entry naming it, and the
#      host there answering /health. One that fails (the new folder's console
#      host holding wshost.exe there) leaves both folders as they were and
#      starts the first folder's host again.
#   5. An installation without /D= goes into the folder the entry names; the
#      quiet uninstall then takes everything away.
trap 'stop_console_quietly; stop_server' EXIT
stop_console_quietly() { [ -z "$console_pid" ] || kill -KILL "$console_pid" 2>/dev/null || true; }

fresh_prefix
setup_log="$log_dir/setup.log"
this_version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' \
  "$(dirname "${BASH_SOURCE[0]}")/../../CMakeLists.txt" | head -n 1)
[ -n "$this_version" ] || fail "no project version in CMakeLists.txt"
# The folder's record of its files, with Unix line ends.
record() { tr -d '\r' <"$1/installed-files.txt"; }

step "1. the older version"
install_with "$older_setup" setup-1.log "/PORT=$port" || fail "the older installer exited with $?"
record "$inst" | grep -qx retired-file.txt || fail "the record lacks the older version's extra file"

step "2. the newer version over it"
install_with "$newer_setup" setup-2.log "/PORT=$port" || fail "the newer installer exited with $?"
[ ! -e "$inst/retired-file.txt" ] || fail "the upgrade left the file the newer version lacks"
! record "$inst" | grep -qx retired-file.txt || fail "the newer version's record names the retired file"
record "$inst" | grep -qx 'web\\index.html' || fail "the record lacks web\\index.html"
grep -qF "Removing $inst_win\\retired-file.txt" "$setup_log" || fail "setup.log does not say what it removed"
newer_version=$(reg_value "$uninstall_key" DisplayVersion)
[ "$newer_version" != "$this_version" ] || fail "the newer installer has this version, $this_version"
"$PROBE" --port "$port" --wait 10 health >"$WORK/health-2.log" 2>&1 || fail "the upgraded host does not answer"

step "3. this version over the newer one"
for option in "" /DOWNGRADE=0 /DOWNGRADE=yes /DOWNGRADE=2 /DOWNGRADE=; do
  code=0
  install setup-3.log "/PORT=$port" $option || code=$?
  [ "$code" = 2 ] || fail "the downgrade with \"$option\" exited with $code, not 2"
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$newer_version" ] ||
    fail "the refused downgrade with \"$option\" changed the entry's version"
done
grep -qF "Version $newer_version is installed in $inst_win, newer than this installer's $this_version" \
  "$setup_log" || fail "setup.log does not say why the downgrade was refused"
grep -qF '/DOWNGRADE takes 0 or 1, not "yes"' "$setup_log" || fail "setup.log does not refuse /DOWNGRADE=yes"
"$PROBE" --port "$port" --wait 2 health >"$WORK/health-3.log" 2>&1 || fail "the refused downgrade stopped the host"
install setup-4.log "/PORT=$port" /DOWNGRADE=1 || fail "the downgrade with /DOWNGRADE=1 exited with $?"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$this_version" ] || fail "the downgrade did not change the version"

moved_win="$local_app\\Programs\\zelkapp moved"
moved=$(unix_path "$moved_win")
# Through cmd, as a deployer's script gives it: /D= takes the rest of the line,
# spaces and all, unquoted.
printf '@"%s" /S /D=%s\r\n@exit /b %%errorlevel%%\r\n' "$(wine_do winepath -w "$SETUP" | tr -d '\r')" \
  "$moved_win" >"$ZELKAPP_WINEPREFIX/drive_c/install-moved.bat"
move() { wine_do cmd /c 'C:\install-moved.bat' >"$WORK/$1" 2>&1; }

step "4a. a move that fails leaves the installation where it was"
# Programs in the new folder, its console host holding wshost.exe there.
mkdir -p "$moved"
cp "$inst"/*.exe "$inst"/*.dll "$inst/COM.idl" "$moved/"
rm "$moved/uninstall.exe"
start_console "$moved"
folder_sums "$moved" >"$WORK/moved-before.txt"
code=0
move setup-5a.log || code=$?
[ "$code" = 2 ] || fail "the move that could not write wshost.exe exited with $code, not 2"
folder_sums "$moved" >"$WORK/moved-after.txt"
diff "$WORK/moved-before.txt" "$WORK/moved-after.txt" >"$WORK/moved.diff" ||
  fail "the failed move left files in the new folder: $(cat "$WORK/moved.diff")"
[ -f "$inst/wshostw.exe" ] || fail "the failed move took the installation away"
[ "$(reg_value "$uninstall_key" InstallLocation)" = "$inst_win" ] || fail "the failed move changed the entry"
"$PROBE" --port "$port" --wait 10 health >"$WORK/health-4a.log" 2>&1 ||
  fail "the host of the installation was not started again after the failed move"
stop_console
rm -rf "$moved"

step "4b. a move"
printf '; a line of the user\r\n' >>"$inst/wshost.ini"
stops_before=$(tr -d '\r' <"$host_log" | grep -cE ' wshost(\[[0-9]+\])?: stopped$' || true)
move setup-5.log || fail "the installation in another folder exited with $?"
[ ! -e "$inst" ] || fail "$inst is still there: $(cd "$inst" && find . | tr '\n' ' ')"
[ -f "$moved/wshostw.exe" ] || fail "wshostw.exe is not in $moved"
grep -q "^; a line of the user" "$moved/wshost.ini" || fail "the settings were not taken along"
[ "$(tr -d '\r' <"$host_log" | grep -cE ' wshost(\[[0-9]+\])?: stopped$')" -gt "$stops_before" ] ||
  fail "the first folder's host did not stop cleanly"
[ "$(wine_do reg query "$run_key" 2>/dev/null | grep -c 'wshostw.exe')" = 1 ] || fail "not one Run value"
[ "$(reg_value "$run_key" "$name")" = "\"$moved_win\\wshostw.exe\" --config \"$moved_win\\wshost.ini\"" ] ||
  fail "the Run value does not name the new folder"
[ "$(reg_value "$uninstall_key" InstallLocation)" = "$moved_win" ] || fail "the entry does not name the new folder"
"$PROBE" --port "$port" --wait 10 health >"$WORK/health-4.log" 2>&1 || fail "the moved host does not answer"

step "5. an installation without /D=, and the quiet uninstall"
install setup-6.log /START=0 || fail "the installation without /D= exited with $?"
[ ! -e "$inst" ] || fail "the installation without /D= went into $inst, not the entry's folder"
cp "$setup_log" "$WORK/setup-until-5.log"  # the uninstallation removes it
quiet_uninstall uninstall.log || fail "the quiet uninstall exited with $?"
[ ! -e "$moved" ] || fail "$moved is still there: $(cd "$moved" && find . | tr '\n' ' ')"
! reg_has "$uninstall_key" || fail "the entry is still there"
"$PROBE" --port "$port" --wait 10 down >>"$WORK/probe.log" 2>&1 || fail "the host still runs"
