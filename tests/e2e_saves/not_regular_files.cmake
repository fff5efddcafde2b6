# Files the program reads must be regular files: a FIFO, a folder or a device given where a file
# is read is refused at once with a line that says so (never waited on), with the outcome of an
# unreadable file. Stream outputs never wait on a FIFO that nobody reads.
include(${CMAKE_CURRENT_LIST_DIR}/palewick_run.cmake)
set(id Pimlo_s_Wendlemoor_2)
set(run --headless --limit-frames 5)
set(not_regular "not a regular file")
set(no_reader "not a regular file, and nothing reads it")

execute_process(COMMAND mkfifo ${WORK}/pipe RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "mkfifo failed: ${made}")
endif()
file(MAKE_DIRECTORY ${WORK}/folder)

foreach(input pipe folder /dev/null)
  palewick_run(state CODE 1 ARGS ${run} --load-state-file ${input})
  expect_match("${state_err}"
    "Failed to open savestate for reading: ${input}: ${not_regular}\nFailed to load execution state\n"
    "--load-state-file ${input}")
  palewick_run(mod CODE 1 ARGS ${run} --data-mod ${input})
  expect_match("${mod_err}" "Data-mod activation failed: ${not_regular}\n" "--data-mod ${input}")
endforeach()
palewick_run(differential CODE 1 ARGS --differential 100 --differential-state pipe)
expect_match("${differential_err}"
  "Failed to open savestate for reading: pipe: ${not_regular}\nFailed to load differential state: pipe\n"
  "--differential-state")

palewick_run(log CODE 1 ARGS ${run} --log-file pipe)
expect_match("${log_err}" "Failed to open log file 'pipe' for stdout redirection: ${no_reader}\n"
  "--log-file")
palewick_run(record ARGS ${run} --record-input pipe)
expect_match("${record_err}" "Failed to open input record file 'pipe': ${no_reader}\n"
  "--record-input")
expect_match("${record_err}" "\\[LIMIT\\] Reached frame limit 5" "the run goes on")
palewick_run(trace ARGS ${run} --trace-entries pipe)
expect_match("${trace_err}" "\\[LIMIT\\] Reached frame limit 5" "the run goes on")

# Battery and clock files: refused like a file of the wrong size, and never overwritten; the run
# ends with 1, as the player's progress was not kept.
set(suppressed "\\[QUARN\\] Automatic persistence save suppressed because persisted data was rejected during load\n")
foreach(kind sav rtc)
  file(REMOVE_RECURSE ${WORK}/save)
  file(MAKE_DIRECTORY ${WORK}/save)
  execute_process(COMMAND mkfifo ${WORK}/save/${id}.${kind})
  palewick_run(${kind}_fifo CODE 1 ARGS ${run})
  expect_match("${${kind}_fifo_err}" "${suppressed}" "${kind} as a FIFO")
  expect_match("${${kind}_fifo_err}"
    "Rejected [A-Za-z ]+ '[^']*${id}.${kind}': ${not_regular}; automatic persistence overwrite suppressed\n"
    "${kind} as a FIFO")
  expect_no_match("${${kind}_fifo_err}" "expected exactly" "${kind} as a FIFO")
  if(NOT IS_DIRECTORY ${WORK}/save AND EXISTS ${WORK}/save/${id}.${kind})
    message(FATAL_ERROR "${kind}: the FIFO was replaced")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK}/save)
file(MAKE_DIRECTORY ${WORK}/save/${id}.sav)
palewick_run(sav_folder CODE 1 ARGS ${run})
expect_match("${sav_folder_err}" "${suppressed}" "sav as a folder")
expect_match("${sav_folder_err}"
  "Rejected battery RAM '[^']*${id}.sav': ${not_regular}; automatic persistence overwrite suppressed\n"
  "sav as a folder")
if(NOT IS_DIRECTORY ${WORK}/save/${id}.sav)
  message(FATAL_ERROR "the folder at the battery file was replaced")
endif()
