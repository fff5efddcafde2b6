# A savestate is untrusted input. One of the other model is refused and the player's saves stay as
# they were; one that names another game and was written under another fixed clock loads, but the
# saves still go under the game's own name, stamped with this run's clock.
include(${CMAKE_CURRENT_LIST_DIR}/palewick_run.cmake)
set(id Pimlo_s_Wendlemoor_2)

palewick_run(first ARGS --headless --limit-frames 30)
file(SHA256 ${WORK}/save/${id}.sav sav_before)
file(SHA256 ${WORK}/save/${id}.rtc rtc_before)

# A CGB (compatibility mode) state into a DMG run, and a DMG state into a CGB run.
palewick_run(cgb SAVE cgb_save ARGS --headless --limit-frames 30 --model cgb
  --save-state-file cgb.state)
palewick_run(dmg SAVE dmg_save ARGS --headless --limit-frames 30 --save-state-file dmg.state)
foreach(case "cgb.state;dmg" "dmg.state;cgb")
  list(GET case 0 state)
  list(GET case 1 model)
  palewick_run(refused CODE 1 ARGS --headless --limit-frames 30 --model ${model}
    --load-state-file ${state})
  expect_match("${refused_err}" "\\[QUARN\\] Failed to load savestate data: ${state}\n"
    "${state} into a ${model} run")
  expect_match("${refused_err}" "Failed to load execution state\n" "${state} into a ${model} run")
  file(SHA256 ${WORK}/save/${id}.sav sav_after)
  file(SHA256 ${WORK}/save/${id}.rtc rtc_after)
  if(NOT sav_after STREQUAL sav_before OR NOT rtc_after STREQUAL rtc_before)
    message(FATAL_ERROR "the refused ${state} changed the player's saves")
  endif()
endforeach()

# A state written under one fixed clock, made to name another game.
palewick_run(fixed SAVE fixed_save RTC 1700000000 ARGS --headless --limit-frames 30
  --save-state-file other.state)
# The identifier's field (header 56 bytes, then offset 288 of the core record), as hex.
function(stored_id out_var)
  file(READ ${WORK}/other.state bytes OFFSET 344 LIMIT 21 HEX)
  set(${out_var} ${bytes} PARENT_SCOPE)
endfunction()
string(HEX "${id}" id_hex)
stored_id(before)
if(NOT before STREQUAL "${id_hex}00")
  message(FATAL_ERROR "no save identifier where the format puts it: ${before}")
endif()
execute_process(
  COMMAND sh -c "printf 'Evil_Other\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000' | dd of=other.state bs=1 seek=344 conv=notrunc status=none"
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE patched)
string(HEX "Evil_Other" evil_hex)
string(REPEAT "00" 11 padding)
stored_id(after)
if(NOT patched EQUAL 0 OR NOT after STREQUAL "${evil_hex}${padding}")
  message(FATAL_ERROR "the state could not be made to name another game: ${after}")
endif()

palewick_run(resumed SAVE resumed_save RTC 1800000000 ARGS --headless --limit-frames 30
  --load-state-file other.state)
expect_match("${resumed_err}" "\\[QUARN\\] Loaded execution state\n" "the state from elsewhere")
expect_match("${resumed_out}" "\\[QUARN\\] Saved battery RAM for '${id}'\n" "the resumed run")
expect_no_match("${resumed_out}${resumed_err}" "Evil_Other" "the resumed run")
file(GLOB saved RELATIVE ${WORK}/resumed_save ${WORK}/resumed_save/*)
list(SORT saved)
if(NOT saved STREQUAL "${id}.rtc;${id}.sav")
  message(FATAL_ERROR "the resumed run saved ${saved}")
endif()
# The clock record's save time (bytes 8-15): 1800000000, not the state's 1700000000.
file(READ ${WORK}/resumed_save/${id}.rtc stamp OFFSET 8 LIMIT 8 HEX)
if(NOT stamp STREQUAL "00d2496b00000000")
  message(FATAL_ERROR "the clock record was stamped ${stamp} (little-endian hex)")
endif()
