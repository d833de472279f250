# Settings by policy, as an administrator sets them for every machine:
#   1. An installation with /PORT=A (not started), then a machine policy
#      (HKLM\Software\Policies\zelkapp\wshost) with port B and a list of
#      allowed origins, and a user policy (HKCU) with port C, which the
#      machine's wins over, and max-connections, which only the user's gives.
#   2. A log-on (a plain wineboot) starts the installed host: it answers on B,
#      not on A; /health's settings_source says where each setting came from
#      (machine policy, user policy, the settings file, the defaults), and the
#      banner in its log says the same and lists the policy's origins.
#   3. A bad policy value (a port that is no number) stops both hosts with
#      exit 2 and the value's key: the window-less host in its log, the
#      console host on standard error.
policy_key='Software\Policies\zelkapp\wshost'

fresh_prefix
port_b=$(free_port) || fail "no free port"
port_c=$(free_port) || fail "no free port"
[ "$port_b" != "$port" ] && [ "$port_c" != "$port" ] && [ "$port_c" != "$port_b" ] ||
  fail "the free ports are not three"

step "1. installation on port $port, machine policy port $port_b, user policy port $port_c"
install setup-1.log "/PORT=$port" /START=0 || fail "the installation exited with $?"
wine_do reg add "HKLM\\$policy_key" /v port /t REG_DWORD /d "$port_b" /f >>"$WORK/reg.log" 2>&1 ||
  fail "reg add of the machine's port failed"
wine_do reg add "HKLM\\$policy_key" /v allow-origin /t REG_MULTI_SZ \
  /d 'https://App.example.com\0https://admin.example.com' /f >>"$WORK/reg.log" 2>&1 ||
  fail "reg add of the machine's origins failed"
wine_do reg add "HKCU\\$policy_key" /v port /t REG_SZ /d "$port_c" /f >>"$WORK/reg.log" 2>&1 ||
  fail "reg add of the user's port failed"
wine_do reg add "HKCU\\$policy_key" /v max-connections /t REG_DWORD /d 7 /f >>"$WORK/reg.log" 2>&1 ||
  fail "reg add of the user's max-connections failed"

step "2. log-on"
wine_do wineboot >"$WORK/wineboot.log" 2>&1 || fail "wineboot exited with $?"
"$PROBE" --port "$port_b" --wait 60 health >"$WORK/health.log" 2>&1 ||
  fail "the host started at log-on does not answer on the machine policy's port $port_b"
for source in '"port":"machine policy"' '"allow-origin":"machine policy"' \
              '"max-connections":"user policy"' '"request-log":"file"' '"listen":"default"'; do
  grep -qF "$source" "$WORK/health.log" || fail "/health's settings_source lacks $source"
done
"$PROBE" --port "$port" --wait 5 down >>"$WORK/probe.log" 2>&1 ||
  fail "a host answers on the settings file's port $port, which the policy replaces"
"$PROBE" --port "$port_c" --wait 5 down >>"$WORK/probe.log" 2>&1 ||
  fail "a host answers on the user policy's port $port_c, which the machine's replaces"
for _ in $(seq 1 50); do
  grep -q "listening on" "$host_log" 2>/dev/null && break
  sleep 0.1
done
tr -d '\r' <"$host_log" >"$WORK/host.log"
grep -q "setting sources: port from machine policy, allow-origin from machine policy" \
  "$WORK/host.log" || fail "the banner does not say where the settings came from"
grep -q "allowed origins: .*https://app.example.com, https://admin.example.com" "$WORK/host.log" ||
  fail "the banner does not list the policy's origins"

step "3. a bad policy value"
wine_do reg add "HKLM\\$policy_key" /v port /t REG_SZ /d http /f >>"$WORK/reg.log" 2>&1 ||
  fail "reg add of the bad port failed"
reason="HKLM\\$policy_key\\port: port takes a whole number from 0 to 65535, not \"http\""
status=0
wine_do "$inst/wshostw.exe" --config "$inst_win\\wshost.ini" >"$WORK/wshostw.log" 2>&1 || status=$?
[ "$status" = 2 ] || fail "the window-less host exited with $status, not 2, on a bad policy value"
# Settings it cannot read are reported in the log of the default folder, the log folder.
tr -d '\r' <"$host_log" | grep -qF "]: cannot start: $reason" ||
  fail "the host log does not say \"cannot start: $reason\""
status=0
wine_do "$inst/wshost.exe" --config "$inst_win\\wshost.ini" >"$WORK/console.log" 2>&1 || status=$?
[ "$status" = 2 ] || fail "the console host exited with $status, not 2, on a bad policy value"
tr -d '\r' <"$WORK/console.log" | grep -qF "wshost: $reason" ||
  fail "the console host does not say \"$reason\""
