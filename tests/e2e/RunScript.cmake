# Runs one driver script: a fresh data directory and screenshot folder under WORK, the language
# pinned (the environment's would change the scene), an optional --vehicle; fails the test when the
# script fails. Called by ctest as: cmake -DAPP=.. -DSCRIPT=.. -DLANG=.. [-DVEHICLE=..] -DWORK=.. -P RunScript.cmake
foreach(var APP SCRIPT LANG WORK)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "RunScript.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/data" "${WORK}/screens")

set(args --lang ${LANG} --data-dir "${WORK}/data" --screens "${WORK}/screens")
if(DEFINED VEHICLE AND NOT "${VEHICLE}" STREQUAL "")
  list(APPEND args --vehicle "${VEHICLE}")
endif()

execute_process(COMMAND "${APP}" ${args} --script "${SCRIPT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SCRIPT} (${LANG}) failed: exit code ${rc}")
endif()
