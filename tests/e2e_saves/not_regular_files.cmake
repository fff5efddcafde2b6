# Files the program reads must be regular files: a FIFO, a folder or a device given where a file
# is read is refused at once with a line that says so (never waited on), with the outcome of an
# unreadable file. Stream outputs never wait on a FIFO that nobody reads. Files the program writes
# never replace a FIFO or a device (nor a link to one): refused with a line, the thing kept.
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
expect_match("${record_err}" "Failed to open input record file 'pipe': ${not_regular}\n"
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

# Outputs. The savestate and the snapshot fail the run; a frame dump, the recording and the debug
# capture cost their line and the run goes on. Nothing is waited on and nothing is replaced.
function(expect_kept_fifo path what)
  execute_process(COMMAND test -p ${WORK}/${path} RESULT_VARIABLE fifo)
  if(NOT fifo EQUAL 0)
    message(FATAL_ERROR "${what}: the FIFO ${path} was replaced")
  endif()
endfunction()
file(REMOVE_RECURSE ${WORK}/save)
file(CREATE_LINK /dev/null ${WORK}/null_link SYMBOLIC)
foreach(output pipe null_link)
  palewick_run(out_${output} CODE 1 ARGS ${run} --save-state-file ${output} --dump-state ${output})
  expect_match("${out_${output}_err}"
    "\nFailed to write state snapshot: ${output}: ${not_regular}\n" "--dump-state ${output}")
  expect_match("${out_${output}_err}" "\nFailed to write savestate: ${output}: ${not_regular}\n"
    "--save-state-file ${output}")
  expect_no_match("${out_${output}_out}" "Saved state to" "no success line")
endforeach()
expect_kept_fifo(pipe "--save-state-file")
if(NOT IS_SYMLINK ${WORK}/null_link)
  message(FATAL_ERROR "the link to /dev/null was replaced")
endif()

execute_process(COMMAND mkfifo ${WORK}/shot_00010.ppm ${WORK}/debug_audio.raw)
palewick_run(dumps ARGS --headless --limit-frames 40 --dump-frames 10 --screenshot-prefix shot
  --debug-audio)
expect_match("${dumps_out}" "\\[AUTO\\] Frame 10 hash: [0-9A-F]+\n" "the frame's hash")
expect_match("${dumps_err}" "Failed to save screenshot: shot_00010.ppm: ${not_regular}\n"
  "--dump-frames")
expect_match("${dumps_err}"
  "Cannot open debug_audio.raw for writing: ${not_regular}; capture stopped\n" "--debug-audio")
expect_no_match("${dumps_out}" "Saved screenshot" "no success line")
expect_kept_fifo(shot_00010.ppm "--dump-frames")
expect_kept_fifo(debug_audio.raw "--debug-audio")
