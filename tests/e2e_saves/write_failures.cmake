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

# Each stage blocked by a folder of that name: nothing can replace the old files.
foreach(stage run.state run.json save/${id}.sav)
  file(MAKE_DIRECTORY ${WORK}/${stage}.tmp-v1)
endforeach()
palewick_run(blocked CODE 1 RTC 1700000100 ARGS ${run} --save-state-file run.state
  --dump-state run.json)
expect_match("${blocked_err}" "Failed to write state snapshot: run.json\n" "snapshot")
expect_match("${blocked_err}" "\\[QUARN\\] Failed to open savestate for writing: run.state\n"
  "savestate")
expect_match("${blocked_err}" "\nFailed to write savestate: run.state\n" "savestate")
expect_match("${blocked_err}" "battery RAM transaction v1 could not stage '[^']*${id}.sav.tmp-v1'"
  "battery RAM")
expect_match("${blocked_out}" "\\[QUARN\\] Failed to save battery RAM for '${id}'\n" "battery RAM")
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

# The targets themselves are folders: the replacing rename fails, the folders keep their files.
foreach(target state.d json.d)
  file(MAKE_DIRECTORY ${WORK}/${target})
  file(WRITE ${WORK}/${target}/keep "kept")
endforeach()
palewick_run(folders CODE 1 ARGS ${run} --save-state-file state.d --dump-state json.d)
expect_match("${folders_err}" "Failed to write state snapshot: json.d\n" "snapshot")
expect_match("${folders_err}" "\\[QUARN\\] Failed to write savestate: state.d\n" "savestate")
foreach(target state.d json.d)
  file(READ ${WORK}/${target}/keep text)
  if(NOT text STREQUAL "kept" OR EXISTS ${WORK}/${target}.tmp-v1)
    message(FATAL_ERROR "${target}: its file changed or the stage stayed")
  endif()
endforeach()

# The kept savestate still loads.
palewick_run(reload ARGS --headless --limit-frames 1 --load-state-file run.state)
expect_match("${reload_err}" "\\[QUARN\\] Loaded execution state\n" "reload")
