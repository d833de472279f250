# The MSI's allowed origins (ALLOWORIGINS) and the browsers' local-network
# policies (BROWSERPOLICY=1) under Wine's msiexec, beside an administrator's
# own policy values:
#   1. A bad origin fails the installation, which leaves nothing behind; so
#      does BROWSERPOLICY=1 without ALLOWORIGINS, by a launch condition.
#   2. ALLOWORIGINS alone: allow-origin lines in the new settings file, which
#      the host started at log-on reads (its banner and /health); no policy
#      value is written. Uninstalling leaves the administrator's values.
#   3. With BROWSERPOLICY=1 the origins are added to Chrome's and Edge's two
#      lists after the administrator's values, which stay as they were.
#   4. A major upgrade without the properties writes the same values again.
#   5. BROWSERPOLICY=0 on the installed package takes them away.
#   6. BROWSERPOLICY=1 on the installed package writes the origins given in
#      place of those written before, and msiexec /x removes exactly its values,
#      the keys it made and its record, and leaves the administrator's.
chrome='HKLM\Software\Policies\Google\Chrome'
edge='HKLM\Software\Policies\Microsoft\Edge'
lists=("$chrome\\LocalNetworkAccessAllowedForUrls" "$chrome\\LoopbackNetworkAllowedForUrls"
  "$edge\\LocalNetworkAccessAllowedForUrls" "$edge\\LoopbackNetworkAllowedForUrls")
record_key='HKLM\Software\zelkapp-wshost'
app=https://app.example.com
admin=https://admin.example.com:8443

# The numbered values of a list key, "NAME=DATA" one a line, by name; none
# for a key that is not there.
list_values() {
  { wine_do reg query "$1" 2>/dev/null || true; } | tr -d '\r' |
    sed -n 's/^ *\([0-9][0-9]*\) *REG_SZ *\(.*\)$/\1=\2/p' | sort -n
}
# What every list holds, a block for each: the whole state to compare.
policy_state() {
  local l
  for l in "${lists[@]}"; do
    echo "[$l]"
    list_values "$l"
  done
}
expect_state() {
  local seen
  seen=$(policy_state)
  [ "$seen" = "$1" ] || fail "$2: the lists hold
$seen
and not
$1"
}

fresh_prefix
msi_paths

# An administrator's own values, one list's "NAME=DATA" lines each:
# Chrome's two lists and Edge's first, one with a gap in its numbers; Edge's
# loopback list does not exist. next_number: the number after each highest.
admin_values=('1=[*.]corp.example' '1=https://intranet.corp.example
4=https://tools.corp.example' '1=[*.]corp.example' '')
next_number=(2 5 2 1)
for i in 0 1 2 3; do
  while IFS='=' read -r n d; do
    [ -z "$n" ] || wine_do reg add "${lists[$i]}" /v "$n" /d "$d" /f >/dev/null 2>&1 || fail "reg add failed"
  done <<<"${admin_values[$i]}"
done
# A value of another kind beside them, which no step may touch.
wine_do reg add "${lists[2]}" /v note /d 'not a list entry' /f >/dev/null 2>&1 || fail "reg add failed"
# What the lists hold with the origins given added after the administrator's.
state_with() {
  local i n o
  for i in 0 1 2 3; do
    echo "[${lists[$i]}]"
    [ -z "${admin_values[$i]}" ] || echo "${admin_values[$i]}"
    n=${next_number[$i]}
    for o in "$@"; do
      echo "$n=$o"
      n=$((n + 1))
    done
  done
}
administrators=$(state_with)
with_ours=$(state_with "$app" "$admin")
expect_state "$administrators" "before any installation"

step "1. a bad origin fails the installation"
refused=0
msiexec bad.log /i "$msi_win" START=0 BROWSERPOLICY=1 "ALLOWORIGINS=$app ftp://files.example.com" || refused=$?
[ "$refused" != 0 ] || fail "an installation with ftp://files.example.com succeeded"
step "   refused in $took s (exit $refused)"
tr -d '\r' <"$WORK/bad.log" | grep -q 'CheckAllowOrigins' || fail "the MSI log does not name CheckAllowOrigins"
[ ! -e "$machine/wshost.exe" ] || fail "the refused installation left $machine/wshost.exe"
expect_state "$administrators" "after the refused installation"
! reg_has "$record_key" || fail "the refused installation left a record"

refused=0
msiexec no-origins.log /i "$msi_win" START=0 BROWSERPOLICY=1 || refused=$?
[ "$refused" != 0 ] || fail "BROWSERPOLICY=1 without ALLOWORIGINS was accepted"
# Wine's msiexec logs no launch condition's message, only that they failed
# (return value 0 for Wine, 3 for Windows Installer).
tr -d '\r' <"$WORK/no-origins.log" | grep -q 'LaunchConditions\. Return value [03]\.' ||
  fail "BROWSERPOLICY=1 without ALLOWORIGINS was not refused by the launch conditions"
[ ! -e "$machine/wshost.exe" ] || fail "BROWSERPOLICY=1 without ALLOWORIGINS installed $machine/wshost.exe"

step "2. ALLOWORIGINS alone"
msiexec install-1.log /i "$msi_win" START=0 "ALLOWORIGINS=$app;$admin, HTTPS://Third.Example.com/" ||
  fail "msiexec /i exited with $?"
step "   installed in $took s"
origin_lines=$(tr -d '\r' <"$machine/wshost.ini" | grep '^allow-origin')
[ "$origin_lines" = "allow-origin = $app
allow-origin = $admin
allow-origin = HTTPS://Third.Example.com/" ] || fail "the settings file's origins are: $origin_lines"
expect_state "$administrators" "without BROWSERPOLICY"
! reg_has "$record_key" || fail "a record was written without BROWSERPOLICY"
sed -i "s/^port = 8780/port = $port/" "$machine/wshost.ini"
wine_do wineboot >>"$WORK/wineboot.log" 2>&1 || fail "wineboot exited with $?"
"$PROBE" --port "$port" --wait 60 health >"$WORK/health.log" 2>&1 ||
  fail "the host started at log-on does not answer /health on port $port"
grep -q '"allow-origin":"file"' "$WORK/health.log" || fail "/health does not say the origins came from the file"
tr -d '\r' <"$host_log" | grep "allowed origins:" | tail -n 1 |
  grep -qF ", $app, $admin, https://third.example.com" || fail "the host's banner lacks the origins"
msiexec uninstall-1.log /x "$msi_win" || fail "msiexec /x exited with $?"
"$PROBE" --port "$port" --wait 10 down >>"$WORK/probe.log" 2>&1 || fail "the host still runs"
expect_state "$administrators" "after the first uninstallation"

step "3. BROWSERPOLICY=1"
msiexec install-2.log /i "$msi_win" START=0 BROWSERPOLICY=1 "ALLOWORIGINS=$app $admin" ||
  fail "msiexec /i BROWSERPOLICY=1 exited with $?"
step "   installed in $took s"
expect_state "$with_ours" "with BROWSERPOLICY=1"
[ "$(reg_value "$record_key" browser-policy-origins)" = "$app $admin" ] ||
  fail "the record holds the origins \"$(reg_value "$record_key" browser-policy-origins)\""
[ "$(reg_value "${lists[2]}" note)" = 'not a list entry' ] || fail "the administrator's other value changed"

step "4. major upgrade to $upgrade_version without the properties"
msiexec upgrade.log /i "$upgrade_win" START=0 || fail "the upgrade exited with $?"
step "   upgraded in $took s"
expect_state "$with_ours" "after the upgrade"

step "5. BROWSERPOLICY=0 takes the values away"
msiexec change.log /i "$upgrade_win" START=0 BROWSERPOLICY=0 || fail "msiexec BROWSERPOLICY=0 exited with $?"
expect_state "$administrators" "after BROWSERPOLICY=0"
! reg_has "${lists[3]}" || fail "BROWSERPOLICY=0 left the key it made"
! reg_has "$record_key" || fail "BROWSERPOLICY=0 left the record"

step "6. BROWSERPOLICY=1 with other origins replaces them, then msiexec /x"
other=https://other.example.com
msiexec change-2.log /i "$upgrade_win" START=0 BROWSERPOLICY=1 "ALLOWORIGINS=$other" ||
  fail "msiexec BROWSERPOLICY=1 on the installed package exited with $?"
expect_state "$(state_with "$other")" "with BROWSERPOLICY=1 on the installed package"
msiexec change-3.log /i "$upgrade_win" START=0 BROWSERPOLICY=1 "ALLOWORIGINS=$app,$admin" ||
  fail "msiexec BROWSERPOLICY=1 with other origins exited with $?"
expect_state "$with_ours" "with BROWSERPOLICY=1 and other origins on the installed package"
msiexec uninstall-2.log /x "$upgrade_win" || fail "msiexec /x exited with $?"
step "   uninstalled in $took s"
expect_state "$administrators" "after msiexec /x"
[ "$(reg_value "${lists[2]}" note)" = 'not a list entry' ] || fail "uninstalling removed the administrator's other value"
! reg_has "${lists[3]}" || fail "uninstalling left the key it made"
! reg_has "$record_key" || fail "uninstalling left the record"
[ ! -e "$machine" ] || fail "$machine is still there"
