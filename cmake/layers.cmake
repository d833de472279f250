# The folders of the module's core are layered: each may include headers of
# its own folder and of the folders below it, never of one above. The folder
# libraries link in the same direction, but all folders share one include
# root, so only this check stops a wrong-way include from compiling. Test code
# (*_test.cpp and testing/ folders) may also use the test doubles in any
# folder's testing/: the test programs link every folder.
#
# zelkapp_check_layers(ROOT "LAYERS" OUT): LAYERS from the top folder down;
# OUT is set to one line per wrong-way include, empty when there is none.
# Run as a script (cmake -DROOT=... -DLAYERS=... -P layers.cmake) it fails on
# the first finding.
function(zelkapp_check_layers root layers out)
  set(errors "")
  list(LENGTH layers count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    list(GET layers ${index} folder)
    set(above "")
    if(index GREATER 0)
      math(EXPR top "${index} - 1")
      foreach(a RANGE ${top})
        list(GET layers ${a} name)
        list(APPEND above ${name})
      endforeach()
    endif()
    file(GLOB_RECURSE sources RELATIVE ${root} ${root}/${folder}/*.h ${root}/${folder}/*.cpp)
    foreach(source IN LISTS sources)
      set(test_code FALSE)
      if(source MATCHES "_test\\.cpp$" OR source MATCHES "/testing/")
        set(test_code TRUE)
      endif()
      file(STRINGS ${root}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS includes)
        if(NOT line MATCHES "\"([A-Za-z0-9_]+)/([^\"]*)\"")
          continue()
        endif()
        set(used ${CMAKE_MATCH_1})
        set(header "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
        if(test_code AND header MATCHES "^[A-Za-z0-9_]+/testing/")
          continue()
        endif()
        list(FIND above ${used} at)
        if(at GREATER -1 OR used STREQUAL "wshost" OR used STREQUAL "demo")
          string(APPEND errors
                 "${source}: includes ${header}, but ${folder}/ may use only folders below it\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${errors}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ROOT)
  zelkapp_check_layers(${ROOT} "${LAYERS}" errors)
  if(errors)
    message(FATAL_ERROR "${errors}")
  endif()
endif()
