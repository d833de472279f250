#!/usr/bin/env bash
# Builds the MSI from installer/wshost.wxs with wixl, in a copy of the stage
# folder (wixl reads every source relative to the folder it runs in), with
# the settings file and a fragment of one component for each web/ file.
# Then adds with msibuild what wixl 0.101's WiX schema cannot express:
#   - the demo feature's condition (a Condition table row): level 0, so not
#     installed even with ADDLOCAL=Demo, when the main class names a file
#     that is not this installation's demo;
#   - NeverOverwrite on the settings file's component, so that an upgrade
#     keeps the file that is there;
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
cp "$here/wshost-machine.ini" "$files/wshost.ini"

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
q "INSERT INTO \`Condition\` (\`Feature_\`, \`Level\`, \`Condition\`) VALUES ('Demo', 0, 'MAINCLASSFILE AND NOT (MAINCLASSFILE ~= DEMOFILE)')"
q "UPDATE \`Component\` SET \`Attributes\` = 128 WHERE \`Component\` = 'Settings'"
q "INSERT INTO \`Registry\` (\`Registry\`, \`Root\`, \`Key\`, \`Name\`, \`Component_\`) VALUES ('DemoClassKey', 2, 'Software\\Classes\\CLSID\\$main_class', '-', 'DemoComponent')"
q "DELETE FROM \`RegLocator\` WHERE \`Signature_\` = 'MainClassServer'"
q "INSERT INTO \`RegLocator\` (\`Signature_\`, \`Root\`, \`Key\`, \`Type\`) VALUES ('MainClassServer', 2, 'Software\\Classes\\CLSID\\$main_class\\InprocServer32', 2)"
