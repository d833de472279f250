# What the NSIS installer chooses for a deployer, beside a vendor's component:
#   1. A 0/1 option with another value, and an /IDL= file in UTF-16, are
#      refused (exit code 2) with a message naming them, and nothing is
#      installed.
#   2. With the main class registered to the vendor's DLL, the installation
#      leaves the demo out (no file, no page, no registration), installs the
#      rest with the vendor's COM.idl, says what it found and exits with 3;
#      the uninstall entry has its publisher, icon and date.
#   3. Again without /IDL=: the vendor's COM.idl is kept.
#   4. The uninstaller leaves the vendor's registration alone.
#   5. Without the vendor (the class registered to this folder's demo DLL,
#      in other case), the demo comes with its page and its catalogue.
#   6. The vendor registers the class over it; /DEMO=0 takes the demo away
#      (its registration, its page and its unchanged COM.idl), leaving the
#      vendor's registration and the browser client.
#   7. /DEMO=0 over the demo keeps a COM.idl that is no longer the demo's.
#   8. The vendor registers the class over the demo again; the uninstaller
#      removes the demo's registration and everything it installed, but leaves
#      the vendor's registration and the files the user added, which it names
#      in setup.log.
fresh_prefix
setup_log="$log_dir/setup.log"
stage_idl="$BUILD/installer/stage/COM.idl"
vendor_dll='C:\vendor\vendor.dll'
class_key() { echo "$1\\Software\\Classes\\CLSID\\$main_class"; }
win_path() { wine_do winepath -w "$1" 2>/dev/null | tr -d '\r'; }
# The demo's own files: the component and its page.
demo_files=(zelk_demo_component.dll web/index.html web/demo.js web/demo.css web/certificate.js
            web/favicon.svg)
client_files=(web/zelkapp.js web/zelkapp.d.ts)
installed() {
  local f
  for f in "$@"; do [ -f "$inst/$f" ] || fail "$f is not in $inst"; done
}
absent() {
  local f
  for f in "$@"; do [ ! -e "$inst/$f" ] || fail "$f is in $inst"; done
}
# install_as CODE LOG [OPTION...]: a silent installation that must exit with CODE.
install_as() {
  local want=$1 log=$2 code=0
  shift 2
  install "$log" "$@" || code=$?
  [ "$code" = "$want" ] || fail "the installation with $* exited with $code, not $want"
}
# The vendor's installer registers the main class for the machine, or its
# uninstaller takes it away.
vendor_registers() {
  wine_do reg add "$(class_key HKLM)\\InprocServer32" /ve /d "$vendor_dll" /f >/dev/null 2>&1 ||
    fail "reg add failed"
}
vendor_leaves() { wine_do reg delete "$(class_key HKLM)" /f >/dev/null 2>&1 || fail "reg delete failed"; }
vendor_kept() {
  [ "$(reg_value "$(class_key HKLM)\\InprocServer32")" = "$vendor_dll" ] ||
    fail "the vendor's registration of the main class is gone: $*"
}
demo_unregistered() {
  ! reg_has "$(class_key HKCU)" || fail "the main class is still registered for the user: $*"
}
# The silent uninstaller; done when its entry is gone (it goes last).
uninstall_all() {
  wine_do "$inst/uninstall.exe" /S >>"$WORK/uninstall.log" 2>&1 || fail "the uninstaller exited with $?"
  for _ in $(seq 1 300); do
    reg_has "$uninstall_key" || return 0
    sleep 0.2
  done
  fail "the uninstaller's entry is still there"
}
said() { tr -d '\r' <"$setup_log" | grep -qF -- "$1" || fail "setup.log does not say: $1"; }

step "1. refused option values"
printf '\xff\xfe' >"$WORK/bom-le.idl"
printf 'interface I {};\r\n' | iconv -t UTF-16LE >>"$WORK/bom-le.idl"
printf '\xfe\xff' >"$WORK/bom-be.idl"
printf 'interface I {};\r\n' | iconv -t UTF-16BE >>"$WORK/bom-be.idl"
printf 'interface I {};\r\n' | iconv -t UTF-16LE >"$WORK/no-bom.idl"
refused=(
  # option           what setup.log must say
  "/DEMO=no|/DEMO takes 0 or 1, not \"no\""
  "/DEMO=false|/DEMO takes 0 or 1, not \"false\""
  "/DEMO=|/DEMO takes 0 or 1, not \"\""
  "/DEMO=2|/DEMO takes 0 or 1, not \"2\""
  "/START=false|/START takes 0 or 1, not \"false\""
  "/START=yes|/START takes 0 or 1, not \"yes\""
  "/START=|/START takes 0 or 1, not \"\""
  "/START=10|/START takes 0 or 1, not \"10\""
)
for f in bom-le bom-be no-bom; do
  w=$(win_path "$WORK/$f.idl")
  refused+=("/IDL=$w|$w is UTF-16: save it as UTF-8 or in the ANSI code page")
done
for row in "${refused[@]}"; do
  option=${row%%|*}
  install_as 2 refused.log "/PORT=$port" "$option"
  said "${row#*|}"
  [ ! -e "$inst" ] || fail "$option was refused, yet $inst was made"
done

step "2. the main class registered to the vendor's DLL"
vendor_registers
{ echo "// the vendor's catalogue"; cat "$stage_idl"; } >"$WORK/vendor.idl"
before=$(date +%Y%m%d)
install_as 3 setup-1.log "/PORT=$port" /START=0 "/IDL=$(win_path "$WORK/vendor.idl")"
after=$(date +%Y%m%d)
installed wshost.exe wshostw.exe mod_websocket_zelkapp.dll wshost.ini uninstall.exe "${client_files[@]}"
absent "${demo_files[@]}"
cmp -s "$inst/COM.idl" "$WORK/vendor.idl" || fail "COM.idl is not the vendor's"
vendor_kept "after an installation with the demo"
demo_unregistered "though the demo was left out"
said "registered to $vendor_dll"
[ "$(reg_value "$uninstall_key" Publisher)" = zelkapp ] || fail "the uninstall entry lacks Publisher"
[ "$(reg_value "$uninstall_key" DisplayIcon)" = "\"$inst_win\\wshost.exe\",0" ] ||
  fail "DisplayIcon is \"$(reg_value "$uninstall_key" DisplayIcon)\""
date=$(reg_value "$uninstall_key" InstallDate)
[ "$date" = "$before" ] || [ "$date" = "$after" ] || fail "InstallDate is \"$date\", not $before"

step "3. again, without /IDL="
install_as 3 setup-2.log "/PORT=$port" /START=0
cmp -s "$inst/COM.idl" "$WORK/vendor.idl" || fail "the vendor's COM.idl was not kept"
absent "${demo_files[@]}"

step "4. uninstallation beside the vendor's component"
uninstall_all
[ ! -e "$inst" ] || fail "$inst is still there: $(cd "$inst" && find . | tr '\n' ' ')"
[ ! -e "$log_dir" ] || fail "$log_dir is still there"
vendor_kept "after the uninstallation"

step "5. without the vendor: the demo with its page and catalogue"
vendor_leaves
# A registration naming this folder's demo DLL, in other case, is the demo's own.
own_upper=$(echo "$inst_win\\zelk_demo_component.dll" | tr '[:lower:]' '[:upper:]')
wine_do reg add "$(class_key HKLM)\\InprocServer32" /ve /d "$own_upper" /f >/dev/null 2>&1 ||
  fail "reg add failed"
install_as 0 setup-3.log "/PORT=$port" /START=0 /DEMO=1
installed "${demo_files[@]}" "${client_files[@]}"
cmp -s "$inst/COM.idl" "$stage_idl" || fail "COM.idl is not the demo's"
[ "$(reg_value "$(class_key HKCU)\\InprocServer32")" = "$inst_win\\zelk_demo_component.dll" ] ||
  fail "the demo is not registered"

step "6. /DEMO=0 after the vendor registered the class"
vendor_registers
install_as 0 setup-4.log "/PORT=$port" /START=0 /DEMO=0
absent "${demo_files[@]}" COM.idl
installed wshost.exe "${client_files[@]}"
vendor_kept "after /DEMO=0"
demo_unregistered "after /DEMO=0"
said "Removing $inst_win\\COM.idl, the demo's catalogue, with the demo"

step "7. /DEMO=0 keeps a COM.idl that is no longer the demo's"
vendor_leaves
install_as 0 setup-5.log "/PORT=$port" /START=0
printf '// the user'"'"'s line\r\n' >>"$inst/COM.idl"
cp "$inst/COM.idl" "$WORK/edited.idl"
install_as 0 setup-6.log "/PORT=$port" /START=0 /DEMO=0
absent "${demo_files[@]}"
cmp -s "$inst/COM.idl" "$WORK/edited.idl" || fail "the edited COM.idl was not kept"
said "Keeping $inst_win\\COM.idl: it is not the demo's"

step "8. uninstallation of the demo under the vendor's registration, with the user's files"
install_as 0 setup-7.log "/PORT=$port" /START=0
installed "${demo_files[@]}"
cmp -s "$inst/COM.idl" "$WORK/edited.idl" || fail "the existing COM.idl was replaced"
vendor_registers
echo '<p>mine</p>' >"$inst/web/mine.html"
echo 'notes' >"$inst/notes.txt"
uninstall_all
vendor_kept "after uninstalling the demo"
demo_unregistered "after the uninstallation"
left=$(cd "$inst" && find . -type f | sort | tr '\n' ' ')
[ "$left" = "./notes.txt ./web/mine.html " ] || fail "the uninstaller left \"$left\""
said "Keeping $inst_win\\notes.txt: it was not installed"
said "Keeping $inst_win\\web\\mine.html: it was not installed"
left_logs=$(cd "$log_dir" && find . -type f | tr '\n' ' ')
[ "$left_logs" = "./setup.log " ] || fail "the uninstaller left \"$left_logs\" in $log_dir"
