# Runs the Windows test programs under Wine, in a prefix of this build tree.
find_program(WINE_PROGRAM wine REQUIRED)
find_program(WINESERVER_PROGRAM wineserver REQUIRED)
set(ZELKAPP_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
configure_file(${PROJECT_SOURCE_DIR}/tools/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# The prefix is made once, before the tests run in parallel.
add_test(NAME wine_prefix COMMAND ${CMAKE_BINARY_DIR}/wine-run --init)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine)

function(zelkapp_tests_need_wine)
  foreach(t IN LISTS ARGN)
    set_tests_properties(${t} PROPERTIES FIXTURES_REQUIRED wine)
  endforeach()
endfunction()
