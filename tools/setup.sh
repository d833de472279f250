#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, fetches
# the jsoncpp source package into .deps/ and installs the tests' npm packages
# (package-lock.json) into node_modules/. Safe to run again: a second run only
# checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"

packages=(cmake ninja-build g++ dpkg-dev g++-mingw-w64-i686-posix wine wine32:i386
          libboost1.81-dev googletest clang clang-format libclang-rt-14-dev gnuplot-nox nsis
          openssl chromium fonts-noto-cjk msitools wixl)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  as_root dpkg --add-architecture i386
  missing=("${packages[@]}")
else
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
fi
# Node.js and npm run the browser client's tests; a machine that has them from
# elsewhere keeps its own.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
updated=no
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -q
  updated=yes
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Source entries are derived from the machine's own binary entries, so the
# mirror stays whatever the machine is configured with.
src_list=/etc/apt/sources.list.d/zelkapp-deb-src.sources
add_source_entries() {
  local tmp; tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && [ "$f" != "$src_list" ] || continue
    grep -q 'debian-archive-keyring' "$f" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" >> "$tmp"
    echo >> "$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n -e 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list > "$tmp.list"
    [ -s "$tmp.list" ] && as_root cp "$tmp.list" /etc/apt/sources.list.d/zelkapp-deb-src.list
    rm -f "$tmp.list"
  fi
  [ -s "$tmp" ] && as_root cp "$tmp" "$src_list"
  rm -f "$tmp"
}

if [ ! -f "$deps/jsoncpp/include/json/json.h" ]; then
  echo "setup: fetching the jsoncpp source package"
  if ! apt-get source --print-uris -q libjsoncpp >/dev/null 2>&1 \
      || [ -z "$(apt-get source --print-uris -q libjsoncpp 2>/dev/null | grep -F .dsc)" ]; then
    add_source_entries
    as_root apt-get update -q
  fi
  mkdir -p "$deps" && rm -rf "$deps/src" && mkdir "$deps/src"
  (cd "$deps/src" && apt-get source -q libjsoncpp)
  rm -rf "$deps/jsoncpp"
  mv "$(find "$deps/src" -maxdepth 1 -mindepth 1 -type d -name 'libjsoncpp-*' | head -n 1)" "$deps/jsoncpp"
  rm -rf "$deps/src"
fi
# The npm packages of the client's and the browser tests and of the client's
# package build (esbuild), exactly as the lock file gives them; a second run
# finds them in place. The browser is Debian's
# chromium, so nothing else is downloaded.
lock="$root/package-lock.json"
installed="$root/node_modules/.zelkapp-package-lock.json"  # the lock file last installed
if ! cmp -s "$lock" "$installed"; then
  echo "setup: installing the tests' npm packages"
  (cd "$root" && npm ci --no-audit --no-fund)
  cp "$lock" "$installed"
fi
echo "setup: done"
