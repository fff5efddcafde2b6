# Runs the program once for an end-to-end test, in a fresh working folder, and checks what it did.
# Called as: cmake -DCASE=<case file> -P run_program.cmake. The case file sets:
#   PROGRAM, WORK          the program and the test's own working folder (emptied first)
#   ARGS                   the words after the fixed ones (--save-dir, --rtc-unix-time)
#   ENV                    NAME=VALUE settings added to the environment
#   CODE                   the expected exit code
#   STDOUT, STDERR         regular expressions that must each match that stream
#   STDERR_NOT             regular expressions that must not match standard error
#   ONCE                   regular expressions that must match exactly once in both streams
#   LOG_FILE, LOG_MATCH    a file in WORK whose text must match each LOG_MATCH expression, with
#                          both console streams empty
#   FILES                  files that must exist in WORK afterwards
#   KEEP                   files written in WORK before the run that must hold the same text after
#   XVFB                   the xvfb-run program: the run gets a display of its own, with the fake
#                          zenity (ZENITY) first on PATH, logging to WORK/zenity.log
#   ZENITY_CALLS           regular expressions that must each match that log (one call a line)
include(${CASE})

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/save ${WORK}/xdg ${WORK}/bin)
foreach(file ${KEEP})
  file(WRITE ${WORK}/${file} "kept\n")
endforeach()

set(display)
if(XVFB)
  file(COPY_FILE ${ZENITY} ${WORK}/bin/zenity)
  file(CHMOD ${WORK}/bin/zenity PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(display PATH=${WORK}/bin:$ENV{PATH} FAKE_ZENITY_LOG=${WORK}/zenity.log ${XVFB} -a)
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
          XDG_DATA_HOME=${WORK}/xdg SDL_AUDIODRIVER=dummy ${ENV} ${display}
          ${PROGRAM} --save-dir ${WORK}/save --rtc-unix-time 1700000000 ${ARGS}
  WORKING_DIRECTORY ${WORK}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE code)

set(report "exit code ${code}\n--- stdout\n${out}\n--- stderr\n${err}")
set(zenity)
if(XVFB AND EXISTS ${WORK}/zenity.log)
  file(READ ${WORK}/zenity.log zenity)
  string(APPEND report "\n--- zenity calls\n${zenity}")
endif()
if(NOT "${code}" STREQUAL "${CODE}")
  message(FATAL_ERROR "expected exit code ${CODE}, got ${report}")
endif()
foreach(expr ${STDOUT})
  if(NOT out MATCHES "${expr}")
    message(FATAL_ERROR "standard output does not match \"${expr}\": ${report}")
  endif()
endforeach()
foreach(expr ${STDERR})
  if(NOT err MATCHES "${expr}")
    message(FATAL_ERROR "standard error does not match \"${expr}\": ${report}")
  endif()
endforeach()
foreach(expr ${STDERR_NOT})
  if(err MATCHES "${expr}")
    message(FATAL_ERROR "standard error matches \"${expr}\": ${report}")
  endif()
endforeach()
foreach(expr ${ZENITY_CALLS})
  if(NOT zenity MATCHES "${expr}")
    message(FATAL_ERROR "the zenity calls do not match \"${expr}\": ${report}")
  endif()
endforeach()
foreach(expr ${ONCE})
  string(REGEX MATCHALL "${expr}" found "${out}${err}")
  list(LENGTH found n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "\"${expr}\" found ${n} times, expected once: ${report}")
  endif()
endforeach()
if(LOG_FILE)
  if(NOT out STREQUAL "" OR NOT err STREQUAL "")
    message(FATAL_ERROR "the console should stay empty with a log file: ${report}")
  endif()
  file(READ ${WORK}/${LOG_FILE} log)
  foreach(expr ${LOG_MATCH})
    if(NOT log MATCHES "${expr}")
      message(FATAL_ERROR "${LOG_FILE} does not match \"${expr}\":\n${log}")
    endif()
  endforeach()
endif()
foreach(file ${FILES})
  if(NOT EXISTS ${WORK}/${file})
    message(FATAL_ERROR "${file} was not written: ${report}")
  endif()
endforeach()
foreach(file ${KEEP})
  file(READ ${WORK}/${file} kept)
  if(NOT kept STREQUAL "kept\n")
    message(FATAL_ERROR "${file} was changed to \"${kept}\": ${report}")
  endif()
endforeach()
