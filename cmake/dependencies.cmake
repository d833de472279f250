# jsoncpp, Boost headers and GoogleTest. On Debian they come from the source
# packages that tools/setup.sh installs; elsewhere (MSVC with a package manager)
# from the installed CMake packages.

set(ZELKAPP_JSONCPP_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.deps/jsoncpp" CACHE PATH "jsoncpp source tree")
if(EXISTS "${ZELKAPP_JSONCPP_SOURCE_DIR}/src/lib_json/json_reader.cpp")
  add_library(jsoncpp STATIC
    ${ZELKAPP_JSONCPP_SOURCE_DIR}/src/lib_json/json_reader.cpp
    ${ZELKAPP_JSONCPP_SOURCE_DIR}/src/lib_json/json_value.cpp
    ${ZELKAPP_JSONCPP_SOURCE_DIR}/src/lib_json/json_writer.cpp)
  target_include_directories(jsoncpp SYSTEM PUBLIC ${ZELKAPP_JSONCPP_SOURCE_DIR}/include)
  target_include_directories(jsoncpp PRIVATE ${ZELKAPP_JSONCPP_SOURCE_DIR}/src/lib_json)
  add_library(JsonCpp::JsonCpp ALIAS jsoncpp)
else()
  find_package(jsoncpp CONFIG REQUIRED)
endif()

add_library(boost_headers INTERFACE)
if(CMAKE_CROSSCOMPILING AND EXISTS /usr/include/boost/version.hpp)
  # Only the boost folder of the build machine's headers, never its libc headers.
  set(boost_link_dir "${CMAKE_BINARY_DIR}/boost-include")
  if(NOT EXISTS "${boost_link_dir}/boost")
    file(MAKE_DIRECTORY "${boost_link_dir}")
    file(CREATE_LINK /usr/include/boost "${boost_link_dir}/boost" SYMBOLIC)
  endif()
  target_include_directories(boost_headers SYSTEM INTERFACE "${boost_link_dir}")
else()
  find_package(Boost 1.76 REQUIRED)
  target_link_libraries(boost_headers INTERFACE Boost::headers)
endif()

if(ZELKAPP_BUILD_TESTS)
  set(ZELKAPP_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
  if(EXISTS "${ZELKAPP_GTEST_SOURCE_DIR}/CMakeLists.txt")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(${ZELKAPP_GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
    add_library(gtest_main ALIAS GTest::gtest_main)
    add_library(gmock ALIAS GTest::gmock)
  endif()
endif()
