cmake_minimum_required(VERSION 3.25)
# Runs the render-when-dirty host journey (DirtyJourney.java) under -Xcheck:jni and fails on its
# failure or on any warning line.
# Mesa's software driver on the surfaceless EGL platform stands for the phone's GPU.
file(REMOVE_RECURSE ${DATADIR})
set(ENV{EGL_PLATFORM} surfaceless)
set(ENV{LIBGL_ALWAYS_SOFTWARE} 1)
set(ENV{LANG} C.UTF-8)
set(ENV{LC_ALL} C.UTF-8)
if(ASAN)
  # java is not instrumented: the sanitizer runtimes the libraries need come first.
  execute_process(COMMAND ${CXX} -print-file-name=libasan.so OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CXX} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ENV{LD_PRELOAD} "${asan}:${ubsan}")
  # The VM handles its own faults (null checks, safepoints) with signals. Leak checking stays
  # off here: LeakSanitizer's stop-the-world tracer crashes on the VM's threads at exit. Memory
  # errors and undefined behaviour are still caught; leaks of the same code are checked by the
  # C++ tests.
  set(ENV{ASAN_OPTIONS} "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=1")
endif()
execute_process(
  COMMAND ${JAVA} -Xcheck:jni -Djava.library.path=${LIBDIR} -cp ${CLASSES}
          org.ridedeck.app.DirtyJourney ${RESDIR} ${DATADIR}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}")
message("${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the render-when-dirty journey failed (exit ${rc})")
endif()
if("${out}${err}" MATCHES "WARNING[^\n]*")
  message(FATAL_ERROR "-Xcheck:jni or the VM warned: ${CMAKE_MATCH_0}")
endif()
