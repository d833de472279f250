# The folders of the module's core are layered: each may include headers of
# its own folder and of the folders below it, never of one above. The folder
# libraries link in the same direction, but all folders share one include
# root, so only this check stops a wrong-way include from compiling. Test code
# (*_test.cpp and testing/ folders) may also use the test doubles in any
# folder's testing/: the test programs link every folder.
#
# A layer may be a folder inside another (wshost/net inside wshost): its files
# are checked as its own, and what they include is placed in the deepest layer
# that holds it. Nothing may include demo/, whose programs stand apart.
#
# zelkapp_check_layers(ROOT "LAYERS" OUT): LAYERS from the top folder down;
# OUT is set to one line per wrong-way include, empty when there is none.
# Run as a script (cmake -DROOT=... -DLAYERS=... -P layers.cmake) it fails on
# the first finding.
function(zelkapp_check_layers root layers out)
  set(errors "")
  set(above "")
  foreach(folder IN LISTS layers)
    file(GLOB_RECURSE sources RELATIVE ${root} ${root}/${folder}/*.h ${root}/${folder}/*.cpp)
    foreach(source IN LISTS sources)
      # A file of a folder that is a layer of its own is checked as that one.
      zelkapp_layer_of(${source} "${layers}" owner)
      if(NOT owner STREQUAL folder)
        continue()
      endif()
      set(test_code FALSE)
      if(source MATCHES "_test\\.cpp$" OR source MATCHES "/testing/")
        set(test_code TRUE)
      endif()
      file(STRINGS ${root}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS includes)
        if(NOT line MATCHES "\"([A-Za-z0-9_]+/[^\"]*)\"")
          continue()
        endif()
        set(header "${CMAKE_MATCH_1}")
        if(test_code AND header MATCHES "(^|/)testing/")
          continue()
        endif()
        zelkapp_layer_of(${header} "${layers}" used)
        list(FIND above "${used}" at)
        if(at GREATER -1 OR header MATCHES "^demo/")
          string(APPEND errors
                 "${source}: includes ${header}, but ${folder}/ may use only folders below it\n")
        endif()
      endforeach()
    endforeach()
    list(APPEND above ${folder})
  endforeach()
  set(${out} "${errors}" PARENT_SCOPE)
endfunction()

# The layer a path belongs to: the longest layer folder it lies in, or empty.
function(zelkapp_layer_of path layers out)
  set(found "")
  foreach(folder IN LISTS layers)
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${path}" 0 ${length} start)
    string(LENGTH "${found}" found_length)
    if(start STREQUAL "${folder}/" AND length GREATER found_length)
      set(found ${folder})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ROOT)
  zelkapp_check_layers(${ROOT} "${LAYERS}" errors)
  if(errors)
    message(FATAL_ERROR "${errors}")
  endif()
endif()
