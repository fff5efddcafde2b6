# One soak run of the program: headless, a fresh save, a fixed clock, FRAMES frames of input, then
# checks that the game kept presenting frames and never crashed. Called as
#   cmake -DPROGRAM=... -DIMAGE=... -DWORK=... -DFRAMES=n (-DSCRIPT_TOOL=... -DSEED=n | -DINPUT=...)
#         -P soak_run.cmake
# The input is INPUT, or the random script soak_script makes from SEED (kept in WORK/input.txt).
# Fails when the LCD stays off for more than MAX_OFF_SECONDS (default 2: the game's own screen
# changes take a third of a second), counting a span still open at the end, or when the run ends
# in the game's crash loop, the routine its restart vectors jump to.
if(NOT DEFINED MAX_OFF_SECONDS)
  set(MAX_OFF_SECONDS 2)
endif()
math(EXPR max_off "${MAX_OFF_SECONDS} * 4194304")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/save ${WORK}/xdg)
set(what "input ${INPUT}")
if(DEFINED SEED)
  execute_process(COMMAND ${SCRIPT_TOOL} ${SEED} ${FRAMES}
    OUTPUT_VARIABLE INPUT RESULT_VARIABLE code OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "soak_script failed (${code})")
  endif()
  file(WRITE ${WORK}/input.txt "${INPUT}\n")
  set(what "seed ${SEED} (script in ${WORK}/input.txt)")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
          XDG_DATA_HOME=${WORK}/xdg SDL_AUDIODRIVER=dummy
          ${PROGRAM} --headless --save-dir ${WORK}/save --rtc-unix-time 1700000000
          --limit-frames ${FRAMES} --input ${INPUT} --log-lcd-transitions
          --dump-state ${WORK}/state.json
  WORKING_DIRECTORY ${WORK}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
file(WRITE ${WORK}/lcd.log "${err}")
if(NOT code EQUAL 0 OR NOT err MATCHES "\\[LIMIT\\] Reached frame limit ${FRAMES}\n"
   OR NOT EXISTS ${WORK}/state.json)
  message(FATAL_ERROR "${what}: the run did not end at its frame limit (exit code ${code}):\n"
                      "${out}\n${err}")
endif()
file(READ ${WORK}/state.json state)
string(REGEX MATCH "\"pc\": ([0-9]+)" unused "${state}")
set(pc ${CMAKE_MATCH_1})
string(REGEX MATCH "\"cycles\": ([0-9]+)" unused "${state}")
set(end_cycle ${CMAKE_MATCH_1})

# Every span the LCD was off, the one still open at the end included (the cycle counter is 32
# bits wide and may wrap within a span).
string(REGEX MATCHALL "\\[LCD\\] (ON|OFF) cyc=[0-9]+[^\n]*" events "${err}")
set(longest 0)
set(longest_at "")
set(spans 0)
set(off_at "")
# An LCD-off span from off_at to `cycle` (the 32-bit cycle counter may wrap in between).
macro(close_off_span cycle where)
  math(EXPR span "(${cycle} - ${off_at} + 4294967296) % 4294967296")
  math(EXPR spans "${spans} + 1")
  if(span GREATER longest)
    set(longest ${span})
    set(longest_at "from cycle ${off_at}${where}")
  endif()
  set(off_at "")
endmacro()
foreach(event IN LISTS events)
  string(REGEX MATCH "cyc=([0-9]+)" unused "${event}")
  set(cycle ${CMAKE_MATCH_1})
  if(event MATCHES "^\\[LCD\\] OFF")
    set(off_at ${cycle})
  elseif(NOT off_at STREQUAL "")
    close_off_span(${cycle} "")
  endif()
endforeach()
if(NOT off_at STREQUAL "")
  close_off_span(${end_cycle} " to the end of the run")
endif()
math(EXPR longest_ms "${longest} * 1000 / 4194304")

# The restart vectors hold JP to the crash routine: DI, LD SP, CALL (the report), then HALT, NOP,
# JR for good.
file(READ ${IMAGE} vector HEX LIMIT 3)
if(NOT vector MATCHES "^c3")
  message(FATAL_ERROR "${IMAGE}: no JP at 0000")
endif()
string(SUBSTRING ${vector} 2 2 low)
string(SUBSTRING ${vector} 4 2 high)
math(EXPR crash "0x${high}${low}")
math(EXPR crash_end "${crash} + 11")
if(pc GREATER_EQUAL crash AND pc LESS crash_end)
  set(lcd "on")
  if(NOT off_at STREQUAL "")
    set(lcd "off since cycle ${off_at}")
  endif()
  message(FATAL_ERROR "${what}: the game crashed (it ends in its crash loop, pc ${pc}, the LCD "
                      "${lcd})")
endif()
if(longest GREATER max_off)
  message(FATAL_ERROR "${what}: the LCD stayed off for ${longest} cycles (${longest_ms} ms) "
                      "${longest_at}; at most ${MAX_OFF_SECONDS} s are allowed")
endif()
message(STATUS "${what}: ${FRAMES} frames, ${spans} spans with the LCD off, the longest "
               "${longest_ms} ms")
