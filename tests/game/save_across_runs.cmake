# Runs game_frames (TOOL) on the cartridge (IMAGE) three times against one battery file in WORK:
# an outing started on a blank battery is in the record the next run reads; a damaged record is
# reported and replaced; the replacement is what the run after finds.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(battery ${WORK}/battery.sav)

function(run_game expected)
  execute_process(COMMAND ${TOOL} ${IMAGE} --battery ${battery} --rtc-unix-time 1700000000 ${ARGN}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  if(NOT code MATCHES "^[0-9]+$")
    message(FATAL_ERROR "game_frames did not run: ${code}\n${err}")
  endif()
  if(expected AND NOT out MATCHES "${expected}")
    message(FATAL_ERROR "expected \"${expected}\" in:\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

set(selftest --keys ${KEYS}/selftest.keys --frames 900 --stop-on-verdict)
run_game("" --keys ${KEYS}/outing_start.keys --frames 300)
run_game("record kept, 1 outings, 0 wins\n" ${selftest})
run_game("record damaged, reset\n" ${selftest} --poke-battery 6=0x12)
run_game("record kept, 0 outings, 0 wins\n" ${selftest})
