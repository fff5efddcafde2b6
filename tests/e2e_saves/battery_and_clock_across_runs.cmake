# Battery RAM and the cartridge clock through --save-dir across three runs: an outing started in
# the first run is in the player's record the third run's self-test reads (the second run loads
# and saves it again), and the clock catches up by the hour the second run's host clock moved on.
include(${CMAKE_CURRENT_LIST_DIR}/palewick_run.cmake)
set(id Pimlo_s_Wendlemoor_2)
set(t0 1700000000)

# START at frame 120 leaves the title for an outing; then a few steps south.
palewick_run(first RTC ${t0} ARGS --headless --limit-frames 300 --dump-state first.json
  --input c8426880:S:280896,c14044800:D:2808960)
expect_no_match("${first_out}" "Loaded (battery RAM|RTC data)" "a fresh save folder")
expect_match("${first_out}" "\\[QUARN\\] Saved battery RAM for '${id}'\n" "first run")
expect_match("${first_out}" "\\[QUARN\\] Saved RTC data for '${id}' \\(serialization v2\\)\n"
  "first run")
file(SIZE ${WORK}/save/${id}.sav battery_size)
file(SIZE ${WORK}/save/${id}.rtc clock_size)
if(NOT battery_size EQUAL 32768 OR NOT clock_size EQUAL 40)
  message(FATAL_ERROR "battery ${battery_size} bytes, clock record ${clock_size} bytes")
endif()
file(GLOB stages ${WORK}/save/*.tmp-v1*)
if(stages)
  message(FATAL_ERROR "stages left behind: ${stages}")
endif()

math(EXPR t1 "${t0} + 3600")
palewick_run(second RTC ${t1} ARGS --headless --limit-frames 30 --dump-state second.json)
expect_match("${second_out}" "\\[QUARN\\] Loaded battery RAM for '${id}'\n" "second run")
expect_match("${second_out}" "\\[QUARN\\] Loaded RTC data for '${id}' \\(serialization v2\\)\n"
  "second run")

# The clock as seconds since day 0; the second run adds the hour and half a second of play.
function(clock_seconds out_var json_file)
  file(READ ${WORK}/${json_file} json)
  string(JSON s GET "${json}" rtc seconds)
  string(JSON m GET "${json}" rtc minutes)
  string(JSON h GET "${json}" rtc hours)
  string(JSON dl GET "${json}" rtc day_low)
  string(JSON dh GET "${json}" rtc day_high)
  math(EXPR total "((((${dh} & 1) * 256 + ${dl}) * 24 + ${h}) * 60 + ${m}) * 60 + ${s}")
  set(${out_var} ${total} PARENT_SCOPE)
endfunction()
clock_seconds(before first.json)
clock_seconds(after second.json)
math(EXPR moved "${after} - ${before}")
if(moved LESS 3600 OR moved GREATER 3601)
  message(FATAL_ERROR "the clock moved ${moved} s between the runs, expected 3600 or 3601")
endif()

# SELECT held at start-up: the self-test reports the record over the link port.
math(EXPR t2 "${t1} + 60")
palewick_run(third RTC ${t2} ARGS --headless --input 0:T:60 --serial-stdout
  --stop-on-serial-verdict --limit-frames 900)
expect_match("${third_out}" "record kept, 1 outings, 0 wins\n" "the record")
expect_match("${third_out}" "\nPassed\n" "the self-test")
