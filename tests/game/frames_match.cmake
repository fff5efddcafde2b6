# The autopilot's outing on the cartridge (IMAGE), interpreted and translated: the same frames
# from the title to the win screen (the autopilot steers by what it reads from work RAM, so the
# two runs only agree while the two builds do).
set(frames 100,280,460,640,820,1000,1180,1360,1540,1720,1900,2080,2260,2440,2620,2800,2980,3160,3340,3520)

function(hashes tool out_var)
  execute_process(COMMAND ${tool} ${IMAGE} --keys ${KEYS} --frames 3600 --hash-at ${frames}
                          --autopilot ${MOOR} --linker-map ${MAP} --autopilot-from 160
                          --rtc-unix-time 1700000000
                  OUTPUT_VARIABLE out RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${tool} failed (${code})")
  endif()
  string(REGEX MATCHALL "frame [0-9]+ hash [0-9a-f]+" lines "${out}")
  list(LENGTH lines count)
  if(NOT count EQUAL 20)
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
string(REPLACE ";" "\n" interpreted "${interpreted}")
message(STATUS "the same frames:\n${interpreted}")
