# The README's two commands for another game, on our recursion test program with a description
# written here: the programs are made for it, and both reach its verdict. Called with SOURCE (this
# tree), GENERATOR, MAKE_PROGRAM, IMAGE (the test program) and WORK (emptied first).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/save ${WORK}/xdg)
file(WRITE ${WORK}/recursion.desc "prefix = Recursion_test\ndisplay_name = Recursion test\n")

function(step what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${what} failed (${code}):\n${out}\n${err}")
  endif()
  set(step_out "${out}" PARENT_SCOPE)
endfunction()

step("configuring" ${CMAKE_COMMAND} -S ${SOURCE} -B build -G ${GENERATOR}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DPALEWICK_GAME_IMAGE=${IMAGE} -DPALEWICK_GAME_DESCRIPTION=recursion.desc)
if(NOT step_out MATCHES "The programs run ${IMAGE}")
  message(FATAL_ERROR "the configuration did not take the image:\n${step_out}")
endif()
step("building" ${CMAKE_COMMAND} --build build -j 4 --target palewick palewick_interpreted)

foreach(program palewick palewick_interpreted)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            XDG_DATA_HOME=${WORK}/xdg SDL_AUDIODRIVER=dummy
            build/${program} --save-dir save --rtc-unix-time 1700000000 --headless
            --serial-stdout --stop-on-serial-verdict --limit-frames 3000
    WORKING_DIRECTORY ${WORK}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code TIMEOUT 60)
  if(NOT code EQUAL 0 OR NOT out MATCHES "\nPassed\n")
    message(FATAL_ERROR "${program} did not pass (${code}):\n${out}\n${err}")
  endif()
endforeach()
