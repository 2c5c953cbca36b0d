cmake_minimum_required(VERSION 3.25)
# The phone library as the Android build makes it, inspected on the desktop: the source tree is
# configured with ANDROID set and compiled with ANDROID and __ANDROID__ defined (as the NDK's
# toolchain does), linked against stand-ins of the NDK's liblog and libandroid, and the
# library's undefined symbols are held against bionic-api-levels.txt. Fails when the library
# needs a C library function newer than the minimum API level, or one the phone build must not
# call, or holds the name of a desktop program.
#
# -D arguments: SRC (source tree), WORK (a folder of its own), CC, CXX, NM, JNI_INCLUDES (the
# JDK's jni.h folders, ;-separated), LIST, MIN_API, JOBS, WERROR.

set(stubs ${WORK}/stubs)
set(tree ${WORK}/tree)
file(MAKE_DIRECTORY ${stubs})
foreach(lib log android)
  if(NOT EXISTS ${stubs}/lib${lib}.so)
    execute_process(COMMAND ${CC} -shared -fPIC -o ${stubs}/lib${lib}.so ${SRC}/tests/android_symbols/log_stub.c
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "can't build the stand-in lib${lib}.so")
    endif()
  endif()
endforeach()

set(flags "-DANDROID -D__ANDROID__ -isystem ${SRC}/tests/android_symbols/include")
foreach(dir IN LISTS JNI_INCLUDES)
  string(APPEND flags " -isystem ${dir}")
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${tree} -G Ninja -DANDROID=ON
          -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
          "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}"
          "-DCMAKE_SHARED_LINKER_FLAGS=-L${stubs}" -DRD_WERROR=${WERROR}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the Android configuration failed:\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree} --target ridedeck_jni -j ${JOBS}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the Android configuration failed:\n${out}\n${err}")
endif()
set(lib ${tree}/lib/libridedeck.so)

# The list: function, then its first API level or "refused", then an optional "toolchain" mark.
file(STRINGS ${LIST} lines)
set(known "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*#" OR line MATCHES "^[ \t]*$")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+([0-9]+|refused)([ \t]+toolchain)?")
    message(FATAL_ERROR "bad line in ${LIST}: ${line}")
  endif()
  set(level_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  set(toolchain_${CMAKE_MATCH_1} "${CMAKE_MATCH_3}")
  list(APPEND known ${CMAKE_MATCH_1})
endforeach()
list(LENGTH known count)
if(count LESS 10)
  message(FATAL_ERROR "${LIST} lists only ${count} functions")
endif()

execute_process(COMMAND ${NM} -D --undefined-only ${lib} OUTPUT_VARIABLE nmout RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR nmout STREQUAL "")
  message(FATAL_ERROR "${NM} -D --undefined-only ${lib} gave nothing")
endif()
string(REPLACE "\n" ";" nmlines "${nmout}")
set(undefined "")
foreach(line IN LISTS nmlines)
  if(line MATCHES "U ([^@ ]+)")
    list(APPEND undefined ${CMAKE_MATCH_1})
  endif()
endforeach()
list(LENGTH undefined nundefined)

set(refused "")
foreach(sym IN LISTS undefined)
  if(NOT DEFINED level_${sym})
    continue()
  endif()
  set(level ${level_${sym}})
  if(level STREQUAL "refused")
    list(APPEND refused "${sym} (the phone build starts no process)")
  elseif(level GREATER MIN_API)
    if(toolchain_${sym})
      message(STATUS "note: ${sym} (API ${level}) comes from the desktop's C++ library here, not the NDK's")
    else()
      list(APPEND refused "${sym} (from API ${level}, the build targets ${MIN_API})")
    endif()
  endif()
endforeach()

# Names of desktop programs that a phone does not have.
file(STRINGS ${lib} programs REGEX "xdg-open|fc-match")

message(STATUS "${lib}: ${nundefined} undefined symbols, held against ${count} listed functions")
if(refused OR programs)
  list(JOIN refused "\n  " text)
  message(FATAL_ERROR "the Android configuration of libridedeck.so needs what API level ${MIN_API} "
                      "does not offer or a phone must not do:\n  ${text}\n  ${programs}")
endif()
