#!/usr/bin/env bash
# Runs clang's thread-safety analysis over the sources as the Windows build
# compiles them, which takes in what the native clang build never compiles
# (the component cache, start-up, the COM tests and components, the host's
# Windows parts): each compile in build/win32/compile_commands.json of a
# source of this tree, with its own defines and include folders, is only
# parsed and analysed for 32-bit Windows with the cross toolchain's C++
# library, and any warning of the analysis fails the check.
# Needs the win32 build configured first (cmake --preset win32).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
db=build/win32/compile_commands.json
if [ ! -f "$db" ]; then
  echo "check-win32-thread-safety: $db is missing: configure the win32 preset first" >&2
  exit 1
fi

# clang takes the cross toolchain's own C++ library, as g++ finds it.
cxx_includes=()
while read -r dir; do
  cxx_includes+=(-isystem "$dir")
done < <(echo | i686-w64-mingw32-g++-posix -std=c++17 -E -x c++ - -v 2>&1 |
         sed -n '/search starts here:/,/End of search list/p' | sed -n 's|^ \(.*/include/c++.*\)$|\1|p')
flags=(--target=i686-w64-mingw32 -fsyntax-only -Wthread-safety -Werror=thread-safety "${cxx_includes[@]}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -DDB="$db" -DROOT="$root" -DOUT="$work/all" -P tools/compile-commands.cmake
# A source that two targets compile alike is analysed once.
sort -u "$work/all" >"$work/compiles"

# check N SOURCE FLAGS...: one compile, its output kept in $work/N.out.
check() {
  local n=$1
  shift
  clang++ "${flags[@]}" "${@:2}" "$1" >"$work/$n.out" 2>&1 || echo "$1" >"$work/$n.failed"
}
n=0
while IFS=$'\t' read -r -a compile; do
  n=$((n + 1))
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n; done
  check "$n" "${compile[@]}" &
done <"$work/compiles"
wait

sources=$(cut -f1 "$work/compiles" | sort -u | wc -l)
failed=0
for ((i = 1; i <= n; i++)); do
  [ -s "$work/$i.out" ] && cat "$work/$i.out"
  if [ -f "$work/$i.failed" ]; then
    failed=$((failed + 1))
  fi
done
echo "check-win32-thread-safety: $n compiles of $sources sources, $failed failed"
if [ "$failed" -gt 0 ]; then
  sed -e 's/^/  /' "$work"/*.failed
  exit 1
fi
