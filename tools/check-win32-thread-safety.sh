#!/usr/bin/env bash
# Runs clang's thread-safety analysis over the Windows-only sources (the
# component cache, start-up, the COM tests and components), which the native
# clang build never compiles: each file is only parsed and analysed for 32-bit
# Windows with the cross toolchain's C++ library, and any warning fails the
# check.
# Needs the win32 build configured first (for its Boost include folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cxx_includes=()
while read -r dir; do
  cxx_includes+=(-isystem "$dir")
done < <(echo | i686-w64-mingw32-g++-posix -std=c++17 -E -x c++ - -v 2>&1 |
         sed -n '/search starts here:/,/End of search list/p' | sed -n 's|^ \(.*/include/c++.*\)$|\1|p')

flags=(--target=i686-w64-mingw32 -std=c++17 -fsyntax-only -Wthread-safety -Werror=thread-safety
       "${cxx_includes[@]}" -I. -isystem .deps/jsoncpp/include -isystem build/win32/boost-include
       -isystem /usr/src/googletest/googletest/include -isystem /usr/src/googletest/googlemock/include
       -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0601 -DZELKAPP_MODULE_PATH='"module.dll"')

status=0
for f in common/*.cpp session/*.cpp host/*.cpp host/testing/*.cpp bridge/*.cpp \
         bridge/testing/*.cpp demo/component/*.cpp; do
  case "$f" in
    *_fuzz.cpp | *_posix.cpp | common/unique_fd_test.cpp | host/testing/linked_module.cpp) continue ;;
  esac
  clang++ "${flags[@]}" "$f" || status=1
done
exit "$status"
