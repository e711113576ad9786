# Checks the programs' RUNPATH in the build tree and in an installed copy:
# exactly the expected folder, no RPATH, no empty entry (the loader reads an
# empty entry as the working directory). The driver module needs none.
# Run by CTest with -D BUILD_DIR BUILT BUILT_RUNPATH INSTALLED_RUNPATH BINDIR MODULE WORK.

function(dynamic_entry file kind out)
  execute_process(COMMAND readelf -d ${file}
    OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed")
  endif()
  set(values "")
  string(REGEX MATCHALL "\\(${kind}\\)[^\n]*" lines "${dyn}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\[(.*)\\]$" "\\1" value "${line}")
    list(APPEND values "${value}")
  endforeach()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

function(expect_runpath file expected)
  dynamic_entry(${file} RPATH rpath)
  dynamic_entry(${file} RUNPATH runpath)
  if(NOT "${rpath}" STREQUAL "")
    message(FATAL_ERROR "${file}: RPATH [${rpath}], expected none (RUNPATH only)")
  endif()
  if(NOT "${runpath}" STREQUAL "${expected}")
    message(FATAL_ERROR "${file}: RUNPATH [${runpath}], expected [${expected}]")
  endif()
  message(STATUS "${file}: RUNPATH [${runpath}]")
endfunction()

# BUILT: the build tree's programs, separated by "|".
string(REPLACE "|" ";" built "${BUILT}")
foreach(program IN LISTS built)
  expect_runpath(${program} "${BUILT_RUNPATH}")
endforeach()

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} --prefix ${WORK} failed")
endif()
foreach(program IN LISTS built)
  get_filename_component(name ${program} NAME)
  expect_runpath(${WORK}/${BINDIR}/${name} "${INSTALLED_RUNPATH}")
endforeach()

# The installed RUNPATH must lead to the installed module.
if(MODULE)
  string(REPLACE "$ORIGIN" "${WORK}/${BINDIR}" folder "${INSTALLED_RUNPATH}")
  get_filename_component(folder "${folder}" ABSOLUTE)
  get_filename_component(module "${WORK}/${MODULE}" ABSOLUTE)
  if(NOT EXISTS "${folder}/wdapi1010.dll" OR NOT "${folder}/wdapi1010.dll" STREQUAL "${module}")
    message(FATAL_ERROR "RUNPATH folder ${folder} does not hold the installed module ${module}")
  endif()
  expect_runpath(${module} "")
endif()
file(REMOVE_RECURSE ${WORK})
