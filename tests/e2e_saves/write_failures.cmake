# Files the program writes at the end go through the staged writer: when one cannot be written the
# run reports it and exits 1, and whatever was at the path before is kept as it was.
include(${CMAKE_CURRENT_LIST_DIR}/palewick_run.cmake)
set(id Pimlo_s_Wendlemoor_2)
set(run --headless --limit-frames 20)

# A good savestate, snapshot and battery file from a first run.
palewick_run(good ARGS ${run} --save-state-file run.state --dump-state run.json)
file(SHA256 ${WORK}/run.state state_hash)
file(SHA256 ${WORK}/run.json json_hash)
file(SHA256 ${WORK}/save/${id}.sav battery_hash)

# Folders at the fixed stage name of earlier builds are no obstacle; a file size limit (as a full
# disk) makes every write of more than a few KiB fail part way: nothing replaces the old files and
# each failure line names the cause.
foreach(stage run.state run.json save/${id}.sav)
  file(MAKE_DIRECTORY ${WORK}/${stage}.tmp-v1)
endforeach()
set(small_files sh -c "trap '' XFSZ\nulimit -f 8\nexec \"\$@\"" limited)
palewick_run(blocked CODE 1 RTC 1700000100 PREFIX ${small_files} ARGS ${run}
  --save-state-file run.state --dump-state run.json)
expect_match("${blocked_err}" "Failed to write state snapshot: run.json: File too large\n"
  "snapshot")
expect_match("${blocked_err}" "\\[QUARN\\] Failed to write savestate: run.state: File too large\n"
  "savestate")
expect_match("${blocked_err}" "\nFailed to write savestate: run.state: File too large\n"
  "savestate")
set(stage "[^']*${id}.sav.tmp-v1.[0-9]+.[0-9]+")
expect_match("${blocked_err}" "battery RAM transaction v1 rejected staged write '${stage}' \\(expected 32768 bytes, wrote [0-9]+\\): File too large; previous file retained\n"
  "battery RAM")
expect_match("${blocked_out}" "\\[QUARN\\] Failed to save battery RAM for '${id}'\n" "battery RAM")
expect_match("${blocked_out}" "\\[QUARN\\] Saved RTC data" "the small clock file")
expect_no_match("${blocked_out}" "Saved state to|Saved battery RAM" "no success line")
foreach(kept state_hash:run.state json_hash:run.json battery_hash:save/${id}.sav)
  string(REPLACE ":" ";" pair ${kept})
  list(GET pair 0 var)
  list(GET pair 1 path)
  file(SHA256 ${WORK}/${path} now)
  if(NOT now STREQUAL ${var})
    message(FATAL_ERROR "${path} changed although its write failed")
  endif()
endforeach()
file(GLOB stages ${WORK}/*.tmp-v1.* ${WORK}/save/*.tmp-v1.*)
if(stages)
  message(FATAL_ERROR "stages left behind: ${stages}")
endif()

# A failed save of the player's progress alone ends the run with 1, after its lines: a full disk,
# and a folder where no file can be made (even by root).
palewick_run(battery_full CODE 1 RTC 1700000200 PREFIX ${small_files} ARGS ${run})
palewick_run(battery_unwritable CODE 1 ARGS ${run} --save-dir /proc)
foreach(case battery_full battery_unwritable)
  expect_match("${${case}_err}" "battery RAM transaction v1 [^\n]+; previous file retained\n"
    "${case}")
  expect_match("${${case}_out}" "\\[QUARN\\] Failed to save battery RAM for '${id}'\n" "${case}")
endforeach()
file(SHA256 ${WORK}/save/${id}.sav now)
if(NOT now STREQUAL battery_hash)
  message(FATAL_ERROR "the battery file changed although its save failed")
endif()

# The targets themselves are folders: the replacing rename fails, the folders keep their files.
foreach(target state.d json.d)
  file(MAKE_DIRECTORY ${WORK}/${target})
  file(WRITE ${WORK}/${target}/keep "kept")
endforeach()
palewick_run(folders CODE 1 ARGS ${run} --save-state-file state.d --dump-state json.d)
expect_match("${folders_err}" "Failed to write state snapshot: json.d: Is a directory\n" "snapshot")
expect_match("${folders_err}" "\\[QUARN\\] Failed to write savestate: state.d: Is a directory\n"
  "savestate")
foreach(target state.d json.d)
  file(READ ${WORK}/${target}/keep text)
  file(GLOB stages ${WORK}/${target}.tmp-v1*)
  if(NOT text STREQUAL "kept" OR stages)
    message(FATAL_ERROR "${target}: its file changed or the stage stayed")
  endif()
endforeach()

# The kept savestate still loads.
palewick_run(reload ARGS --headless --limit-frames 1 --load-state-file run.state)
expect_match("${reload_err}" "\\[QUARN\\] Loaded execution state\n" "reload")
