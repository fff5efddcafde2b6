# A save the user keeps elsewhere through a link stays linked: the run replaces the file at the
# link's end and keeps its permissions. A recording is replaced only by a run that started, and a
# recording of no presses replays.
include(${CMAKE_CURRENT_LIST_DIR}/palewick_run.cmake)
set(id Pimlo_s_Wendlemoor_2)
set(run --headless --limit-frames 20)

function(expect_link path what)
  if(NOT IS_SYMLINK ${WORK}/${path})
    message(FATAL_ERROR "${what}: ${path} is no longer a link")
  endif()
endfunction()
function(expect_mode path mode what)
  execute_process(COMMAND stat -c %a ${WORK}/${path} OUTPUT_VARIABLE got
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT got STREQUAL mode)
    message(FATAL_ERROR "${what}: ${path} has mode ${got}, not ${mode}")
  endif()
endfunction()

# The battery file and a savestate, each a link into another folder, each private.
palewick_run(first ARGS ${run} --save-state-file first.state)
file(MAKE_DIRECTORY ${WORK}/kept)
file(RENAME ${WORK}/save/${id}.sav ${WORK}/kept/${id}.sav)
file(RENAME ${WORK}/first.state ${WORK}/kept/run.state)
file(CREATE_LINK ../kept/${id}.sav ${WORK}/save/${id}.sav SYMBOLIC)
file(CREATE_LINK kept/run.state ${WORK}/run.state SYMBOLIC)
file(CHMOD ${WORK}/kept/${id}.sav ${WORK}/kept/run.state PERMISSIONS OWNER_READ OWNER_WRITE)
file(SHA256 ${WORK}/kept/run.state before)
palewick_run(second RTC 1700000500 ARGS --headless --limit-frames 30 --save-state-file run.state)
expect_match("${second_out}" "\\[QUARN\\] Saved battery RAM for '${id}'" "battery RAM")
expect_match("${second_out}" "\\[QUARN\\] Saved state to run.state\n" "savestate")
expect_link(save/${id}.sav "battery RAM")
expect_link(run.state "savestate")
expect_mode(kept/${id}.sav 600 "battery RAM")
expect_mode(kept/run.state 600 "savestate")
file(SHA256 ${WORK}/kept/run.state after)
if(before STREQUAL after)
  message(FATAL_ERROR "the savestate at the link's end was not replaced")
endif()
file(GLOB stages ${WORK}/*.tmp-v1* ${WORK}/save/*.tmp-v1* ${WORK}/kept/*.tmp-v1*)
if(stages)
  message(FATAL_ERROR "stages left behind: ${stages}")
endif()

# A start-up that fails after the options were read leaves the recording as it was.
file(WRITE ${WORK}/keys.txt "c70224:A:4000\n")
palewick_run(failed CODE 1 ARGS ${run} --record-input keys.txt --data-mod missing.mod)
expect_match("${failed_err}" "\\[DATA-MOD\\] Cannot read 'missing.mod': No such file or directory\n"
  "the data mod's path and cause")
expect_no_match("${failed_err}" "Recording live input" "no recording")
file(READ ${WORK}/keys.txt kept_keys)
if(NOT kept_keys STREQUAL "c70224:A:4000\n")
  message(FATAL_ERROR "the recording changed: '${kept_keys}'")
endif()

# A run that started records; with no key pressed that is a line break alone, which replays.
palewick_run(recorded ARGS ${run} --record-input keys.txt)
expect_match("${recorded_err}" "Recording live input to keys.txt \\(cycle anchored\\)\n"
  "the recording")
file(READ ${WORK}/keys.txt recording)
if(NOT recording STREQUAL "\n")
  message(FATAL_ERROR "a recording of no presses holds '${recording}'")
endif()
palewick_run(replay ARGS ${run} --input "${recording}")
expect_match("${replay_out}" "\\[AUTO\\] Installed 0 input entries\n" "the empty replay")
