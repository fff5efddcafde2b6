# A savestate written at the end of one run and loaded by the next gives the same later frames and
# the same JSON snapshot as one run through. An outing is under way (START at frame 120, steps
# south, then west after the save); the keys are anchored to cycles, which the savestate carries,
# and none is held across the save point. Each run has a fresh save folder, as the first had.
include(${CMAKE_CURRENT_LIST_DIR}/palewick_run.cmake)
set(keys c8426880:S:280896,c14044800:D:2808960,c24000000:L:3000000)
set(saved_at 300)
set(after 120)
set(compared 100)

# The frame loop counts frames the LCD spent off too; the dumps count pictures. The last
# pictures of the first run tell how many there were.
math(EXPR from "${saved_at} - 99")
set(list)
foreach(n RANGE ${from} ${saved_at})
  list(APPEND list ${n})
endforeach()
string(JOIN "," list ${list})
palewick_run(first SAVE save_first ARGS --headless --limit-frames ${saved_at} --input ${keys}
  --save-state-file resume.state --dump-frames ${list} --screenshot-prefix first)
expect_match("${first_out}" "\\[QUARN\\] Saved state to resume.state\n" "first run")
frame_hashes(first_frames "${first_out}")
if(NOT first_frames)
  message(FATAL_ERROR "no picture among the last 100 frames; ${first_report}")
endif()
list(GET first_frames -1 last)
string(REGEX REPLACE "=.*" "" pictures "${last}")

set(list)
foreach(n RANGE 1 ${compared})
  list(APPEND list ${n})
endforeach()
string(JOIN "," list ${list})
palewick_run(resumed SAVE save_resumed ARGS --headless --limit-frames ${after} --input ${keys}
  --load-state-file resume.state --dump-frames ${list} --screenshot-prefix resumed
  --dump-state resumed.json)
expect_match("${resumed_err}" "\\[QUARN\\] Loaded execution state\n" "resumed run")

set(list)
foreach(n RANGE 1 ${compared})
  math(EXPR picture "${pictures} + ${n}")
  list(APPEND list ${picture})
endforeach()
string(JOIN "," list ${list})
math(EXPR total "${saved_at} + ${after}")
palewick_run(through SAVE save_through ARGS --headless --limit-frames ${total} --input ${keys}
  --dump-frames ${list} --screenshot-prefix through --dump-state through.json)

frame_hashes(resumed_frames "${resumed_out}")
frame_hashes(through_frames "${through_out}")
list(LENGTH resumed_frames count)
if(NOT count EQUAL compared)
  message(FATAL_ERROR "the resumed run showed ${count} of ${compared} pictures")
endif()
set(distinct)
foreach(n RANGE 1 ${compared})
  math(EXPR i "${n} - 1")
  list(GET resumed_frames ${i} a)
  list(GET through_frames ${i} b)
  string(REGEX REPLACE ".*=" "" ha "${a}")
  string(REGEX REPLACE ".*=" "" hb "${b}")
  if(NOT ha STREQUAL hb)
    message(FATAL_ERROR "picture ${n} after the save differs: resumed ${a}, through ${b}")
  endif()
  list(APPEND distinct ${ha})
endforeach()
list(REMOVE_DUPLICATES distinct)
list(LENGTH distinct changes)
if(changes LESS 10)
  message(FATAL_ERROR "only ${changes} distinct pictures: the game hardly moved")
endif()
# The last compared pictures as files too (the names carry five digits).
math(EXPR picture "${pictures} + ${compared}")
string(REGEX MATCH "[0-9][0-9][0-9][0-9][0-9]$" a "0000${compared}")
string(REGEX MATCH "[0-9][0-9][0-9][0-9][0-9]$" b "0000${picture}")
expect_same_file(resumed_${a}.ppm through_${b}.ppm)
expect_same_file(resumed.json through.json)
