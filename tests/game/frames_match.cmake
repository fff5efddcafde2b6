# Runs the scripted outing (KEYS) on the cartridge (IMAGE) interpreted and translated and
# compares the hashes of the same frames.
set(frames 100,180,260,340,420,500,560,640,720,800,880)

function(hashes tool out_var)
  execute_process(COMMAND ${tool} ${IMAGE} --keys ${KEYS} --frames 900 --hash-at ${frames}
                          --rtc-unix-time 1700000000
                  OUTPUT_VARIABLE out RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${tool} failed (${code})")
  endif()
  string(REGEX MATCHALL "frame [0-9]+ hash [0-9a-f]+" lines "${out}")
  list(LENGTH lines count)
  if(NOT count EQUAL 11)
    message(FATAL_ERROR "${tool}: ${count} frame hashes in:\n${out}")
  endif()
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

hashes(${INTERPRETED} interpreted)
hashes(${TRANSLATED} translated)
if(NOT interpreted STREQUAL translated)
  string(REPLACE ";" "\n" interpreted "${interpreted}")
  string(REPLACE ";" "\n" translated "${translated}")
  message(FATAL_ERROR "frames differ\ninterpreted:\n${interpreted}\ntranslated:\n${translated}")
endif()
message(STATUS "the same frames:\n${interpreted}")
