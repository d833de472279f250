# The installation's life under a deployer's scripts, each step's exit code
# and what is left checked at once:
#   1. The older test installer (it also installs a file this version lacks)
#      starts the host and waits until it answers /health.
#   2. An upgrade that fails while the window-less host runs (the console
#      host holding wshost.exe; the record of the files that cannot be
#      written, after the registry was) exits with 2 and puts everything back:
#      the same files (a file edited since included), the same version in the
#      entry, and the window-less host answering again.
#   3. The quiet uninstall while the console host holds wshost.exe returns
#      non-zero, once it has finished: nothing changes after it returned, and
#      its entry stays, to run it again.
#   4. A kept wshost.ini with a line the host refuses: the installation exits
#      with 4, and setup.log holds the host's reason.
#   5. The quiet uninstall removes, by the time it returns, every file, the
#      one log folder with logs of any name, the old log folder's logs, the
#      Run value and the entry; an installation right after it is complete.
trap 'stop_console_quietly; stop_server' EXIT
stop_console_quietly() { [ -z "$console_pid" ] || kill -KILL "$console_pid" 2>/dev/null || true; }

fresh_prefix
old_log_dir=$(unix_path "$local_app\\wshost")
setup_log="$log_dir/setup.log"

step "1. the older version, started"
install_with "$older_setup" setup-1.log "/PORT=$port" || fail "the older installer exited with $?"
[ -f "$inst/retired-file.txt" ] || fail "the older installer did not install its extra file"
grep -q "The host answers on port $port" "$setup_log" || fail "the installer did not wait for /health"
"$PROBE" --port "$port" --wait 10 health >"$WORK/health-1.log" 2>&1 || fail "the host does not answer"
older_version=$(reg_value "$uninstall_key" DisplayVersion)

# Each way an upgrade fails after the host was stopped: a file it cannot
# replace (the console host's wshost.exe), and its record of the files that
# it cannot write (a folder in its place) once the files and the registry
# were written. Each sets it up, and takes it away again.
hold_program() { start_console; }
release_program() { :; }  # the console host is needed in step 3
block_record() { rm "$inst/installed-files.txt" && mkdir "$inst/installed-files.txt"; }
unblock_record() { rmdir "$inst/installed-files.txt"; }
printf '// edited since the installation\n' >>"$inst/web/zelkapp.js"
for fault in record program; do
  step "2. a failed upgrade puts everything back: $fault"
  case $fault in program) hold_program ;; record) block_record ;; esac
  folder_sums "$inst" >"$WORK/sums-before.txt"
  lines_before=$(wc -l <"$setup_log")
  code=0
  install "setup-2-$fault.log" "/PORT=$port" || code=$?
  [ "$code" = 2 ] || fail "the upgrade that failed ($fault) exited with $code, not 2"
  "$PROBE" --port "$port" --wait 10 health >"$WORK/health-2.log" 2>&1 ||
    fail "the window-less host was not started again after the failed upgrade ($fault)"
  folder_sums "$inst" >"$WORK/sums-after.txt"
  diff "$WORK/sums-before.txt" "$WORK/sums-after.txt" >"$WORK/sums.diff" ||
    fail "the files are not those of before ($fault): $(cat "$WORK/sums.diff")"
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$older_version" ] || fail "the entry's version changed ($fault)"
  tail -n +"$((lines_before + 1))" "$setup_log" | grep -q "The installation is as it was ([1-9][0-9]* files put back" ||
    fail "setup.log does not say that files were put back ($fault)"
  case $fault in program) release_program ;; record) unblock_record ;; esac
done

step "3. a quiet uninstall that cannot remove wshost.exe"
code=0
quiet_uninstall uninstall-1.log || code=$?
[ "$code" != 0 ] || fail "the quiet uninstall reported success though wshost.exe is held"
(cd "$inst" && find . | sort) >"$WORK/left-1.txt"
reg_has "$uninstall_key" || fail "the entry went though the uninstallation failed"
[ -f "$inst/wshost.exe" ] || fail "wshost.exe went though it is held"
grep -qF "Cannot remove $inst_win\\wshost.exe" "$setup_log" || fail "setup.log does not name the file"
sleep 2
(cd "$inst" && find . | sort) >"$WORK/left-2.txt"
cmp -s "$WORK/left-1.txt" "$WORK/left-2.txt" || fail "the uninstallation went on after it returned"
"$PROBE" --port "$port" --wait 10 down >>"$WORK/probe.log" 2>&1 || fail "the window-less host still runs"
stop_console

step "4. a settings line the host refuses"
install setup-3.log "/PORT=$port" /START=0 || fail "the installation exited with $?"
printf 'no-such-setting = 1\r\n' >>"$inst/wshost.ini"
code=0
install setup-4.log "/PORT=$port" || code=$?
[ "$code" = 4 ] || fail "the installation whose host cannot start exited with $code, not 4"
grep -F "wshost.log: " "$setup_log" | grep -qF "no-such-setting" ||
  fail "setup.log lacks the host's reason: $(tail -n 5 "$setup_log")"
sed -i '/^no-such-setting/d' "$inst/wshost.ini"

step "5. the quiet uninstall, and an installation right after it"
cp "$setup_log" "$WORK/setup-until-4.log"  # the uninstallation removes it
install setup-5.log "/PORT=$port" || fail "the installation exited with $?"
for f in requests-12345.log requests.log.1 wshost.log.1 notes.txt; do echo x >"$log_dir/$f"; done
mkdir -p "$old_log_dir"
for f in wshost.log wshost.log.1 requests-8780.log requests-8780.log.1 notes.txt; do echo x >"$old_log_dir/$f"; done
started=$(date +%s%N)
quiet_uninstall uninstall-2.log || fail "the quiet uninstall exited with $?"
step "the quiet uninstall took $(( ($(date +%s%N) - started) / 1000000 )) ms"
[ ! -e "$inst" ] || fail "$inst is still there: $(cd "$inst" && find . | tr '\n' ' ')"
[ ! -e "$log_dir" ] || fail "$log_dir is still there: $(cd "$log_dir" && find . | tr '\n' ' ')"
[ "$(cd "$old_log_dir" && ls)" = notes.txt ] ||
  fail "$old_log_dir holds $(cd "$old_log_dir" && ls | tr '\n' ' '), not only notes.txt"
! reg_has "$uninstall_key" || fail "the entry is still there"
! reg_has "$run_key" /v "$name" || fail "the Run value is still there"
install setup-6.log "/PORT=$port" /START=0 || fail "the installation right after exited with $?"
[ -s "$inst/installed-files.txt" ] || fail "the installation has no record of its files"
while read -r f; do
  f=${f%$'\r'}
  [ -f "$inst/${f//\\//}" ] || fail "$f of the record is not in $inst"
done <"$inst/installed-files.txt"
run_value=$(reg_value "$run_key" "$name")
[ "$run_value" = "\"$inst_win\\wshostw.exe\" --config \"$inst_win\\wshost.ini\"" ] ||
  fail "the Run value is \"$run_value\""
[ -f "$inst/wshostw.exe" ] || fail "the Run value names a missing wshostw.exe"
quiet_uninstall uninstall-3.log || fail "the last quiet uninstall exited with $?"
[ ! -e "$inst" ] || fail "$inst is still there after the last uninstallation"
