# The recorded-run loop on one image: a run of its translated build records where it entered the
# interpreter, and the tool given that file translates those places too.
#   cmake -DRUNNER=... -DTOOL=... -DROM=... -DWORK=... -P recorded_entries.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/image.description "prefix = recorded\n")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "failed (${code}): ${ARGN}\n${out}")
  endif()
endfunction()

run(${RUNNER} ${ROM} --frames 60 --record-fallback-entries ${WORK}/run.entries)
file(STRINGS ${WORK}/run.entries recorded REGEX "^[0-9A-F]+:[0-9A-F]+$")
if(NOT recorded)
  message(FATAL_ERROR "the first build's run recorded no entry")
endif()
run(${TOOL} --rom ${ROM} --description ${WORK}/image.description --out ${WORK}/first --units 1)
run(${TOOL} --rom ${ROM} --description ${WORK}/image.description --out ${WORK}/second --units 1
    --entries ${WORK}/run.entries)
file(READ ${WORK}/first/summary.txt first)
file(READ ${WORK}/second/summary.txt second)
# The image has one bank of code, so its routines are named func_AAAA.
foreach(entry ${recorded})
  string(REGEX REPLACE "^.*:" "" address "${entry}")
  string(TOLOWER "${address}" address)
  if(NOT second MATCHES "func_${address}")
    message(FATAL_ERROR "the second translation holds no routine at ${entry}:\n${second}")
  endif()
  if(first MATCHES "func_${address}")
    message(FATAL_ERROR "${entry} was translated without the recorded run")
  endif()
endforeach()
message(STATUS "recorded and translated: ${recorded}")
