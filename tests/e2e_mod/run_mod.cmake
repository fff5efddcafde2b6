# One end-to-end data-mod case for the built-in game, in a fresh working folder. The mod is
# written at test time from the built image (e2e_mod_tool), so no digest is kept in the sources.
# Called as: cmake -DPROGRAM=<palewick or palewick_interpreted> -DTOOL=<e2e_mod_tool>
#   -DIMAGE=<built image> -DWORK=<folder> -DKIND=<case> -P run_mod.cmake, where KIND is
#   good           the self-test (SELECT held at start) without and with the mod: the mod's texts
#                  are printed on the link port and shown on screen, and the frames differ only
#                  in the tile rows that show them
#   differential   the self-test in differential mode with the mod in both contexts: they agree
#   wrong-digest   a mod whose image digest is wrong: its status line, exit code 1, no game run
#   wrong-source   a mod whose source bytes differ from the image: likewise
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# The self-test's frame compared between runs: its title and first check are on screen by then.
set(FRAME 300)
set(FRAME_FILE frame_00300.ppm)
set(SELFTEST --input 0:T:60 --serial-stdout --limit-frames 900)

function(fail message)
  message(FATAL_ERROR "${message}")
endfunction()

# run(NAME ARGS...): the program in WORK/NAME with its own save folder, XDG_DATA_HOME and a fixed
# clock; sets NAME_out, NAME_err, NAME_code and NAME_report.
function(run name)
  set(dir ${WORK}/${name})
  file(MAKE_DIRECTORY ${dir}/save ${dir}/xdg)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            XDG_DATA_HOME=${dir}/xdg SDL_AUDIODRIVER=dummy
            ${PROGRAM} --save-dir ${dir}/save --rtc-unix-time 1700000000 ${ARGN}
    WORKING_DIRECTORY ${dir}
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE code)
  set(${name}_out "${out}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
  set(${name}_code "${code}" PARENT_SCOPE)
  set(${name}_report "${name} run: exit code ${code}\n--- stdout\n${out}\n--- stderr\n${err}"
      PARENT_SCOPE)
endfunction()

# expect(NAME STREAM REGEX [NOT]): the run's stream matches (or with NOT, does not match) REGEX.
function(expect name stream regex)
  set(text "${${name}_${stream}}")
  if(ARGN STREQUAL "NOT")
    if(text MATCHES "${regex}")
      fail("${stream} matches \"${regex}\": ${${name}_report}")
    endif()
  elseif(NOT text MATCHES "${regex}")
    fail("${stream} does not match \"${regex}\": ${${name}_report}")
  endif()
endfunction()

function(expect_code name code)
  if(NOT "${${name}_code}" STREQUAL "${code}")
    fail("expected exit code ${code}: ${${name}_report}")
  endif()
endfunction()

set(mod_kind ${KIND})
if(KIND STREQUAL "differential")
  set(mod_kind good)
endif()
execute_process(COMMAND ${TOOL} write ${IMAGE} ${WORK}/test.mod ${mod_kind}
  OUTPUT_VARIABLE tool_out ERROR_VARIABLE tool_err RESULT_VARIABLE tool_code)
if(NOT tool_code EQUAL 0)
  fail("writing the mod failed (${tool_code}): ${tool_out}${tool_err}")
endif()

# The self-test's opening lines: title, the record (a new save each run), the first check.
set(PLAIN_OPENING "PIMLO2 SELF-TEST\nrecord new\nheader ok\nbanks ok\n")
set(MODDED_OPENING "PIMLO2 MODS-TEST\nrecord new\nmodded ok\nbanks ok\n")

if(KIND STREQUAL "good")
  set(dump --headless --dump-frames ${FRAME} --screenshot-prefix frame)
  run(plain ${dump} ${SELFTEST} --stop-on-serial-verdict)
  run(modded ${dump} ${SELFTEST} --stop-on-serial-verdict --data-mod ${WORK}/test.mod)
  foreach(name plain modded)
    expect_code(${name} 0)
    expect(${name} out "\nPassed\n")
  endforeach()
  expect(plain out "(^|\n)${PLAIN_OPENING}")
  expect(plain err "\\[DATA-MOD\\]" NOT)
  expect(modded err "\\[DATA-MOD\\] Active entries=3\n")
  expect(modded out "(^|\n)${MODDED_OPENING}")
  expect(modded out "SELF-TEST|header" NOT)

  # The frame: its hash changes, and only the title's and the first check's tile rows differ.
  set(hash_line "\\[AUTO\\] Frame ${FRAME} hash: ([0-9A-F]+)\n")
  foreach(name plain modded)
    expect(${name} out "${hash_line}")
    string(REGEX MATCH "${hash_line}" line "${${name}_out}")
    set(${name}_hash ${CMAKE_MATCH_1})
  endforeach()
  if(plain_hash STREQUAL modded_hash)
    fail("frame ${FRAME} has the same hash ${plain_hash} with and without the mod")
  endif()
  execute_process(
    COMMAND ${TOOL} rows ${WORK}/plain/${FRAME_FILE} ${WORK}/modded/${FRAME_FILE} 0,2
    OUTPUT_VARIABLE rows_out ERROR_VARIABLE rows_err RESULT_VARIABLE rows_code)
  if(NOT rows_code EQUAL 0)
    fail("frame ${FRAME} should differ in tile rows 0 and 2 only: ${rows_out}${rows_err}")
  endif()
elseif(KIND STREQUAL "differential")
  run(differential --differential 600000 --differential-log 0 ${SELFTEST}
      --data-mod ${WORK}/test.mod)
  expect_code(differential 0)
  expect(differential err "\\[DATA-MOD\\] Active entries=3\n")
  expect(differential out "(^|\n)${MODDED_OPENING}")
elseif(KIND STREQUAL "wrong-digest" OR KIND STREQUAL "wrong-source")
  set(status "ROM mismatch")
  if(KIND STREQUAL "wrong-source")
    set(status "source byte mismatch")
  endif()
  run(refused --headless ${SELFTEST} --data-mod ${WORK}/test.mod)
  expect_code(refused 1)
  expect(refused err "Data-mod activation failed: ${status}\n")
  expect(refused err "\\[DATA-MOD\\]|\\[LIMIT\\]" NOT)
  expect(refused out "SELF-TEST" NOT)
else()
  fail("unknown KIND ${KIND}")
endif()
