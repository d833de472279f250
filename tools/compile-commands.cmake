# Reads a build's compile_commands.json and writes, for each compile of a
# source of this tree, one line to OUT: the source, then the compile's
# preprocessor, include and language flags (-D, -U, -I, -isystem, -include,
# -std, -f), tab-separated, without its compiler, warnings, optimisation,
# output and dependency flags. tools/check-win32-thread-safety.sh hands them
# to clang. Sources outside ROOT, and the fetched ones in ROOT/.deps, are left
# out.
#   cmake -DDB=build/win32/compile_commands.json -DROOT=. -DOUT=FILE -P tools/compile-commands.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${DB}" db)
file(REAL_PATH "${ROOT}" root)
string(JSON count LENGTH "${db}")
set(lines "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON source GET "${db}" ${i} file)
  string(JSON command GET "${db}" ${i} command)
  cmake_path(IS_PREFIX root "${source}" NORMALIZE inside)
  if(NOT inside OR source MATCHES "^${root}/\\.deps/")
    continue()
  endif()
  separate_arguments(words UNIX_COMMAND "${command}")
  list(POP_FRONT words)  # the compiler
  set(kept "")
  set(take_next NO)
  foreach(word IN LISTS words)
    if(take_next)
      list(APPEND kept "${word}")
      set(take_next NO)
    elseif(word STREQUAL "-isystem" OR word STREQUAL "-include" OR word STREQUAL "-I"
           OR word STREQUAL "-D")
      list(APPEND kept "${word}")
      set(take_next YES)
    elseif(word MATCHES "^-(D|U|I|isystem|std=|f)")
      list(APPEND kept "${word}")
    endif()
  endforeach()
  list(JOIN kept "\t" flags)
  string(APPEND lines "${source}\t${flags}\n")
endforeach()
file(WRITE "${OUT}" "${lines}")
