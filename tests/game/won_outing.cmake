# The whole game: game_frames (TOOL) plays an outing on the cartridge (IMAGE) with its autopilot
# (the moor from MOOR, Pimlo found through the linker map MAP) until the beacon is lit, then a
# second run's self-test finds the win in battery RAM.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(common ${IMAGE} --battery ${WORK}/battery.sav --rtc-unix-time 1700000000)

execute_process(COMMAND ${TOOL} ${common} --keys ${KEYS}/autopilot.keys --frames 4200
                        --autopilot ${MOOR} --linker-map ${MAP} --autopilot-from 160
                RESULT_VARIABLE code ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the outing did not run (${code}): ${err}")
endif()

execute_process(COMMAND ${TOOL} ${common} --keys ${KEYS}/selftest.keys --frames 900
                        --stop-on-verdict
                OUTPUT_VARIABLE out)
if(NOT out MATCHES "record kept, 1 outings, 1 wins\n")
  message(FATAL_ERROR "no win in the record:\n${out}")
endif()
message(STATUS "${out}")
