# Writes the list of the files an installer puts in the program folder, as an
# NSIS macro that wshost.nsi includes: every file of the stage (and EXTRA, the
# extra file of an installer built for tests), by its path in the folder.
#   cmake -DSTAGE=DIR -DOUT=FILE [-DEXTRA=FILE] -P stage_files.cmake
file(GLOB_RECURSE files RELATIVE ${STAGE} ${STAGE}/*)
if(EXTRA)
  get_filename_component(extra_name ${EXTRA} NAME)
  list(APPEND files ${extra_name})
endif()
list(SORT files)
set(text "; Made by the build (installer/stage_files.cmake): the files of the stage.\n")
string(APPEND text "!macro STAGE_FILES each\n")
foreach(f IN LISTS files)
  string(REPLACE "/" "\\" f "${f}")
  string(APPEND text "  !insertmacro \${each} \"${f}\"\n")
endforeach()
string(APPEND text "!macroend\n")
file(WRITE ${OUT} "${text}")
