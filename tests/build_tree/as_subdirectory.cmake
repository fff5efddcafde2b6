# This tree as a subdirectory of another CMake project: the configuration succeeds and the
# programs are placed in the subdirectory's own build folder. Called with SOURCE (this tree),
# GENERATOR, MAKE_PROGRAM and WORK (emptied first).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/outer)
file(WRITE ${WORK}/outer/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.25)\n"
  "project(Outer LANGUAGES C CXX)\n"
  "add_subdirectory([==[${SOURCE}]==] palewick)\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S outer -B build -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
          -DCMAKE_BUILD_TYPE=RelWithDebInfo
  WORKING_DIRECTORY ${WORK}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "configuring as a subdirectory failed (${code}):\n${out}\n${err}")
endif()
file(READ ${WORK}/build/build.ninja rules)
foreach(program palewick palewick_interpreted)
  if(NOT rules MATCHES "\nbuild palewick/${program}:")
    message(FATAL_ERROR "${program} is not built in the subdirectory's folder (palewick/)")
  endif()
endforeach()
