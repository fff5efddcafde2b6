# Runs the program (PROGRAM) headless in its own folder (WORK) on a fresh save with a fixed clock
# and a scripted outing, and compares the hashes of the frames it dumps with GOLDEN. With
# -DUPDATE=ON the file's hash lines are replaced instead; the dumped pictures stay in WORK
# (shot_NNNNN.ppm) for review either way.
set(input "120:S:5,190:L:60,251:D:80,331:LB:70,401:U:70,480:S:5,540:S:5,560:R:140,701:D:60,761:RB:140")
set(frames 100,180,260,340,420,500,580,660,740,820,900)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_HOME=${WORK}
          ${PROGRAM} --headless --save-dir ${WORK} --rtc-unix-time 1700000000 --limit-frames 1000
          --input ${input} --dump-frames ${frames} --screenshot-prefix shot
  WORKING_DIRECTORY ${WORK}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the program failed (${code}):\n${out}\n${err}")
endif()
string(REGEX MATCHALL "\\[AUTO\\] Frame [0-9]+ hash: [0-9A-F]+" actual "${out}")

file(STRINGS ${GOLDEN} golden REGEX "^\\[AUTO\\] Frame")
file(STRINGS ${GOLDEN} comments REGEX "^#")
if(UPDATE)
  string(REPLACE ";" "\n" comments "${comments}")
  string(REPLACE ";" "\n" lines "${actual}")
  file(WRITE ${GOLDEN} "${comments}\n${lines}\n")
  message(STATUS "wrote ${GOLDEN}; review the pictures in ${WORK}")
elseif(NOT actual STREQUAL golden)
  string(REPLACE ";" "\n" actual "${actual}")
  string(REPLACE ";" "\n" golden "${golden}")
  message(FATAL_ERROR "frames differ from the reviewed ones (pictures in ${WORK}):\n"
                      "got:\n${actual}\nexpected:\n${golden}")
endif()
