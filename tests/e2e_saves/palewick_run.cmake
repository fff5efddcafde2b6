# Helpers for end-to-end cases that run the program more than once in one folder (the driver's
# run_program.cmake empties its folder for every run, so it cannot carry a save from one run to
# the next). Set PROGRAM and WORK before including; XVFB and ZENITY for windowed runs.
#
# palewick_run(<name> [CODE n] [SAVE folder] [RTC seconds] [XVFB] [ENV NAME=VALUE...]
#              [PREFIX command words...] ARGS words...)
#   One run in WORK with --save-dir WORK/<folder> (default "save"), XDG_DATA_HOME inside WORK and
#   a fixed clock, started through PREFIX when given. The exit code must be CODE (default 0).
#   Sets <name>_out and <name>_err.
# expect_match(<text> <regex> <what>) and expect_no_match(...) fail the case with <what>.
# frame_hashes(<out var> <stdout>) lists "frame=hash" for every "[AUTO] Frame n hash: h" line.
# expect_same_file(<a> <b>) compares two files in WORK byte for byte.

cmake_minimum_required(VERSION 3.25)

function(palewick_run name)
  cmake_parse_arguments(R "XVFB" "CODE;SAVE;RTC" "ENV;PREFIX;ARGS" ${ARGN})
  if(NOT DEFINED R_CODE)
    set(R_CODE 0)
  endif()
  if(NOT R_SAVE)
    set(R_SAVE save)
  endif()
  if(NOT R_RTC)
    set(R_RTC 1700000000)
  endif()
  file(MAKE_DIRECTORY ${WORK}/${R_SAVE} ${WORK}/xdg)
  set(display)
  if(R_XVFB)
    # A cancelled ROM dialog: the built-in image runs.
    file(MAKE_DIRECTORY ${WORK}/bin)
    file(COPY_FILE ${ZENITY} ${WORK}/bin/zenity)
    file(CHMOD ${WORK}/bin/zenity PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(display PATH=${WORK}/bin:$ENV{PATH} FAKE_ZENITY_EXIT=1 ${XVFB} -a)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            XDG_DATA_HOME=${WORK}/xdg SDL_AUDIODRIVER=dummy ${R_ENV} ${display} ${R_PREFIX}
            ${PROGRAM} --save-dir ${WORK}/${R_SAVE} --rtc-unix-time ${R_RTC} ${R_ARGS}
    WORKING_DIRECTORY ${WORK}
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE code)
  set(report "run '${name}': exit code ${code}\n--- stdout\n${out}\n--- stderr\n${err}")
  if(NOT "${code}" STREQUAL "${R_CODE}")
    message(FATAL_ERROR "expected exit code ${R_CODE}; ${report}")
  endif()
  set(${name}_out "${out}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
  set(${name}_report "${report}" PARENT_SCOPE)
endfunction()

function(expect_match text regex what)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: no match for \"${regex}\" in:\n${text}")
  endif()
endfunction()

function(expect_no_match text regex what)
  if(text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: unexpected \"${CMAKE_MATCH_0}\" in:\n${text}")
  endif()
endfunction()

function(frame_hashes out_var text)
  string(REGEX MATCHALL "\\[AUTO\\] Frame [0-9]+ hash: [0-9A-F]+" lines "${text}")
  set(pairs)
  foreach(line ${lines})
    string(REGEX REPLACE ".*Frame ([0-9]+) hash: ([0-9A-F]+)" "\\1=\\2" pair "${line}")
    list(APPEND pairs ${pair})
  endforeach()
  set(${out_var} ${pairs} PARENT_SCOPE)
endfunction()

function(expect_same_file a b)
  file(SHA256 ${WORK}/${a} ha)
  file(SHA256 ${WORK}/${b} hb)
  if(NOT ha STREQUAL hb)
    file(READ ${WORK}/${a} ta)
    file(READ ${WORK}/${b} tb)
    message(FATAL_ERROR "${a} and ${b} differ:\n--- ${a}\n${ta}\n--- ${b}\n${tb}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
