# Runs the Windows test programs under Wine, in a prefix of this build tree.
find_program(WINE_PROGRAM wine REQUIRED)
find_program(WINESERVER_PROGRAM wineserver REQUIRED)
set(ZELKAPP_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
configure_file(${PROJECT_SOURCE_DIR}/tools/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# Keeps the prefix's desktop open while the tests run (see the program's
# header): no test program then starts the desktop's explorer, which would
# hold that test's output until the last test of the run has left the desktop.
add_executable(wine_desktop ${PROJECT_SOURCE_DIR}/tools/wine_desktop.cpp)
target_include_directories(wine_desktop PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(wine_desktop PRIVATE zelkapp_windows_headers user32)

# The prefix is made once and its Wine server started with Wine's services,
# before the tests run in parallel (tools/wine-warm-up.sh); then its desktop
# is opened, and closed after the last test, and the server stopped. Wine
# hands descriptor 2 on to every process it starts, so the keeper's start
# runs with it on /dev/null and reports on standard output.
add_test(NAME wine_prefix COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-warm-up.sh ${CMAKE_BINARY_DIR}/wine-run)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
add_test(NAME wine_desktop_open
         COMMAND sh -c "exec \"$0\" \"$1\" start 2>/dev/null </dev/null"
                 ${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:wine_desktop>)
set_tests_properties(wine_desktop_open PROPERTIES FIXTURES_REQUIRED wine_prefix
                                                  FIXTURES_SETUP wine TIMEOUT 120)
add_test(NAME wine_desktop_close
         COMMAND sh -c "exec \"$0\" \"$1\" stop 2>/dev/null </dev/null"
                 ${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:wine_desktop>)
set_tests_properties(wine_desktop_close PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 120)
add_test(NAME wine_server_stop
         COMMAND sh -c "\"$0\" --server -k; \"$0\" --server -w; exit 0" ${CMAKE_BINARY_DIR}/wine-run)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine DEPENDS wine_desktop_close
                                                 TIMEOUT 60)

function(zelkapp_tests_need_wine)
  foreach(t IN LISTS ARGN)
    set_tests_properties(${t} PROPERTIES FIXTURES_REQUIRED wine)
  endforeach()
endfunction()
