# Without --save-dir, saves live in the per-user folder of the preferences
# ($XDG_DATA_HOME/palewick/runtime), and a save an earlier build kept beside the executable is
# read while that folder has none. The first run makes a record with one outing in a --save-dir
# folder; its files are put beside a copy of the program, whose next run reads them and saves to
# the per-user folder; with the files beside the program gone, the self-test still finds the
# outing there.
include(${CMAKE_CURRENT_LIST_DIR}/palewick_run.cmake)
set(id Pimlo_s_Wendlemoor_2)
set(t0 1700000000)

palewick_run(first RTC ${t0} ARGS --headless --limit-frames 300
  --input c8426880:S:280896,c14044800:D:2808960)

set(old ${WORK}/old)
set(home ${WORK}/home)
set(user ${home}/palewick/runtime)
file(MAKE_DIRECTORY ${old} ${home})
file(COPY_FILE ${PROGRAM} ${old}/palewick)
file(CHMOD ${old}/palewick PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
foreach(extension sav rtc)
  file(COPY_FILE ${WORK}/save/${id}.${extension} ${old}/${id}.${extension})
endforeach()

# default_run(<name> RTC ARGS...): the copied program in WORK, no --save-dir, XDG_DATA_HOME=home.
function(default_run name rtc)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            XDG_DATA_HOME=${home} SDL_AUDIODRIVER=dummy
            ${old}/palewick --rtc-unix-time ${rtc} ${ARGN}
    WORKING_DIRECTORY ${WORK}
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "run '${name}': exit code ${code}\n${out}\n${err}")
  endif()
  set(${name}_out "${out}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
endfunction()

math(EXPR t1 "${t0} + 60")
default_run(beside ${t1} --headless --limit-frames 30)
expect_match("${beside_err}" "\\[SDL\\] Save folder: ${user}\n" "the folder is printed")
foreach(extension sav rtc)
  expect_match("${beside_err}"
    "\\[QUARN\\] Reading '${old}/${id}.${extension}' from beside the program; saves go to '${user}/${id}.${extension}'\n"
    "the ${extension} file beside the program")
  expect_same_file(save/${id}.${extension} old/${id}.${extension})
endforeach()
expect_match("${beside_out}" "\\[QUARN\\] Loaded battery RAM for '${id}'\n" "the battery file")
file(SIZE ${user}/${id}.sav battery_size)
if(NOT battery_size EQUAL 32768 OR NOT EXISTS ${user}/${id}.rtc)
  message(FATAL_ERROR "the per-user folder holds no save: battery ${battery_size} bytes")
endif()

file(REMOVE ${old}/${id}.sav ${old}/${id}.rtc)
math(EXPR t2 "${t1} + 60")
default_run(selftest ${t2} --headless --input 0:T:60 --serial-stdout --stop-on-serial-verdict
  --limit-frames 900)
expect_no_match("${selftest_err}" "beside the program" "the per-user folder has the files")
expect_match("${selftest_out}" "record kept, 1 outings, 0 wins\n" "the record")
expect_match("${selftest_out}" "\nPassed\n" "the self-test")

file(GLOB left RELATIVE ${WORK} ${old}/* ${WORK}/*.sav ${WORK}/*.rtc ${WORK}/*.ini)
if(NOT left STREQUAL "old/palewick")
  message(FATAL_ERROR "files beside the program or in the working folder: ${left}")
endif()
