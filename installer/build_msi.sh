#!/usr/bin/env bash
# Builds the MSI from installer/wshost.wxs with wixl, in a copy of the stage
# folder (wixl reads every source relative to the folder it runs in), with
# the settings file and a fragment of one component for each web/ file.
# Then adds with msibuild what wixl 0.101's WiX schema cannot express:
#   - the demo's conditions: its component's (Component.Condition), so that
#     it is not installed, even with ADDLOCAL=Demo, when the main class
#     names a file that is not this installation's demo; and the feature's
#     (a Condition table row) level 1, installed by default, when the class
#     names the demo's, as after an installation with the demo;
#   - the settings file, wshost.ini, written from wshost-defaults.ini only
#     when there is none, and removed by an uninstallation that is no
#     upgrade's: command custom actions (type 34, run in a folder, which
#     wixl's CustomAction lacks). It is no file of the package, as an
#     edited file would be replaced or removed with the earlier version.
#     Wine's msiexec removes the earlier version without telling it that
#     it is upgraded (no UPGRADINGPRODUCTCODE), so an upgrade also copies
#     the file aside before the earlier version is removed, and back. A new
#     file gets an allow-origin line for each origin of ALLOWORIGINS;
#   - MigrateFeatures on the upgrade of earlier versions, so that the demo
#     stays installed when it was;
#   - a "-" row for the class key, so that uninstalling removes the keys the
#     demo's values made, not only the values;
#   - the search of the class's default value (wixl's RegistrySearch needs
#     a value name; a null name is the default value).
#   build_msi.sh OUTPUT.msi VERSION STAGE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "$1")
version=$2
stage=$(cd "$3" && pwd)
main_class='{5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D}'
files="${out%.msi}.files"
rm -rf "$files" "$out"
mkdir -p "$files"
cp -R "$stage"/. "$files"
cp "$here/wshost-machine.ini" "$files/wshost-defaults.ini"

{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi"><Fragment>'
  echo '  <DirectoryRef Id="WEBDIR">'
  ids=()
  for f in "$files"/web/*; do
    name=$(basename "$f")
    id="Web_$(echo "$name" | tr -c 'A-Za-z0-9_\n' _)"
    ids+=("$id")
    echo "    <Component Id=\"$id\" Guid=\"*\"><File Id=\"$id\" Name=\"$name\" Source=\"web/$name\" KeyPath=\"yes\"/></Component>"
  done
  echo '  </DirectoryRef>'
  echo '  <ComponentGroup Id="Web">'
  for id in "${ids[@]}"; do echo "    <ComponentRef Id=\"$id\"/>"; done
  echo '  </ComponentGroup>'
  echo '</Fragment></Wix>'
} >"$files/web.wxs"

(cd "$files" && wixl -a x86 -o "$out" -D "Version=$version" "$here/wshost.wxs" web.wxs)
q() { msibuild "$out" -q "$1"; }
q "CREATE TABLE \`Condition\` (\`Feature_\` CHAR(38) NOT NULL, \`Level\` SHORT NOT NULL, \`Condition\` CHAR(255) PRIMARY KEY \`Feature_\`, \`Level\`)"
# The demo's component only where the main class is free or the demo's own.
# (A level-0 condition on the feature would say it too, but Wine's msiexec
# fails the whole installation when ADDLOCAL names such a feature.)
q "UPDATE \`Component\` SET \`Condition\` = 'NOT MAINCLASSFILE OR MAINCLASSFILE ~= DEMOFILE' WHERE \`Component\` = 'DemoComponent'"
# Installed by default where this installation's demo is registered already:
# an upgrade keeps it, even where msiexec migrates no feature states (Wine).
q "INSERT INTO \`Condition\` (\`Feature_\`, \`Level\`, \`Condition\`) VALUES ('Demo', 1, 'MAINCLASSFILE ~= DEMOFILE')"
# Deferred (1024), as the system (2048) which may write Program Files;
# failures ignored (64) where nothing depends on them.
settings='[INSTALLDIR]wshost.ini'
kept='[INSTALLDIR]wshost.ini.upgrading'
cmd='"[SystemFolder]cmd.exe" /c'
action() {
  q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$1', $2, 'INSTALLDIR', '$cmd $3')"
  q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', '$4', $5)"
}
# Before RemoveExistingProducts (1450); immediate, so it runs where the
# earlier version's files still are (as the user: on Windows it may fail,
# where the earlier version keeps the file itself).
action KeepSettings 98 "if exist \"$settings\" copy /y \"$settings\" \"$kept\"" 'OLDERFOUND' 1420
action RemoveSettings 3170 "if exist \"$settings\" del /f /q \"$settings\"" \
  'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE' 3450
# A new file gets an allow-origin line for each origin of ALLOWORIGINS:
# cmd's for splits its list at spaces, commas and semicolons (and tabs and
# "="), which CheckAllowOrigins (wshost.exe) has checked just before.
new_settings="copy /y \"[INSTALLDIR]wshost-defaults.ini\" \"$settings\" && for %o in ([ALLOWORIGINS]) do @echo allow-origin = %o>>\"$settings\""
action WriteSettings 3106 \
  "if exist \"$kept\" (move /y \"$kept\" \"$settings\") else if not exist \"$settings\" ($new_settings)" \
  'NOT REMOVE~="ALL"' 4010
# Attributes is part of the Upgrade table's key: the row is made anew, with
# MigrateFeatures (1) beside VersionMinInclusive (256).
IFS=$'\t' read -r upgrade_code min max _ < <(msiinfo export "$out" Upgrade | grep $'\tOLDERFOUND')
q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'OLDERFOUND'"
q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$min', '$max', 257, 'OLDERFOUND')"
q "INSERT INTO \`Registry\` (\`Registry\`, \`Root\`, \`Key\`, \`Name\`, \`Component_\`) VALUES ('DemoClassKey', 2, 'Software\\Classes\\CLSID\\$main_class', '-', 'DemoComponent')"
q "DELETE FROM \`RegLocator\` WHERE \`Signature_\` = 'MainClassServer'"
q "INSERT INTO \`RegLocator\` (\`Signature_\`, \`Root\`, \`Key\`, \`Type\`) VALUES ('MainClassServer', 2, 'Software\\Classes\\CLSID\\$main_class\\InprocServer32', 2)"
