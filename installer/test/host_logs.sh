# The host's logs as a deployer meets them, in the one log folder
# %LOCALAPPDATA%\zelkapp-wshost:
#   1. A silent installation, not started, and the log folder deleted (a user
#      clearing the folder, a cleaning tool): at the log-on (a plain wineboot)
#      the host makes it again, answers /health, and its log is there, each
#      line naming the process; its request log is there too.
#   2. A file where the log folder would be, so no folder can be made there:
#      the window-less host cannot have its request log and stops (status 1),
#      and says why in the default folder it falls back to, the temp folder's
#      zelkapp-wshost, rather than nowhere.
fresh_prefix

step "1. installation, the log folder deleted, log-on"
install setup-1.log "/PORT=$port" /START=0 || fail "the installation exited with $?"
rm -rf "$log_dir"
[ ! -e "$log_dir" ] || fail "$log_dir could not be deleted"
wine_do wineboot >"$WORK/wineboot.log" 2>&1 || fail "wineboot exited with $?"
"$PROBE" --port "$port" --wait 60 health >"$WORK/health-1.log" 2>&1 ||
  fail "the host started at log-on does not answer /health without its log folder"
grep -q '"module_loaded":true' "$WORK/health-1.log" || fail "the module is not loaded"
for _ in $(seq 1 50); do
  grep -q 'listening on http://127.0.0.1:' "$host_log" 2>/dev/null && break
  sleep 0.1
done
[ -f "$host_log" ] || fail "the host made no $host_log"
tr -d '\r' <"$host_log" | grep -q " wshost\[[0-9]*\]: listening on http://127.0.0.1:$port/" ||
  fail "the host's log does not say where it listens"
[ -z "$(tr -d '\r' <"$host_log" | grep -v '^[-0-9T:.+]* wshost\[[0-9]*\]: ')" ] ||
  fail "a line of the host's log does not name the process"
[ -f "$log_dir/requests.log" ] || fail "the host made no request log in $log_dir"

step "2. no log folder can be made"
# Every Wine process of the prefix ends with its server, the host among them.
stop_server
"$PROBE" --port "$port" --wait 10 down >>"$WORK/probe.log" 2>&1 || fail "the host still runs"
rm -rf "$log_dir"
echo "a file where the log folder would be" >"$log_dir"
temp_win=$(wine_do cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
fallback=$(unix_path "$temp_win\\$name")/wshost.log
rm -f "$fallback"
status=0
wine_do "$inst/wshostw.exe" --config "$inst_win\\wshost.ini" >"$WORK/wshostw.log" 2>&1 || status=$?
[ "$status" = 1 ] || fail "wshostw exited with $status, not 1, without a request log"
[ -f "$fallback" ] || fail "the host said nothing in $fallback"
tr -d '\r' <"$fallback" | grep -q " wshost\[[0-9]*\]: host log: cannot make .*$name" ||
  fail "the fallback log does not say why the host log is not in the log folder"
tr -d '\r' <"$fallback" | grep -q " wshost\[[0-9]*\]: cannot start: no request log: cannot make " ||
  fail "the fallback log does not say why the host stopped"
rm -f "$log_dir"
