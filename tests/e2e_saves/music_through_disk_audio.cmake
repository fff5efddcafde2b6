# The built-in game plays its title music through the program: a windowed run on SDL's disk audio
# driver (the headless mode opens no sound device) writes what the device played to a file.
include(${CMAKE_CURRENT_LIST_DIR}/palewick_run.cmake)

palewick_run(music XVFB ENV SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=${WORK}/audio.raw
  ARGS --limit-frames 240)
expect_match("${music_err}" "\\[SDL\\] Audio initialized: 44100 Hz, 2 channels" "the device")
expect_match("${music_err}" "\\[LIMIT\\] Reached frame limit 240\n" "the run")

# Four seconds of 16-bit stereo at 44,100 Hz. The second half must hold music: sound in a good
# part of it (a busy machine that falls behind real time leaves gaps of silence) and many
# distinct frames (not a constant level).
file(SIZE ${WORK}/audio.raw size)
if(size LESS 200000)
  message(FATAL_ERROR "only ${size} bytes of audio were written; ${music_report}")
endif()
math(EXPR offset "${size} / 2 - ${size} / 2 % 4")
math(EXPR length "${size} - ${offset}")
file(READ ${WORK}/audio.raw half OFFSET ${offset} LIMIT ${length} HEX)
string(REGEX MATCHALL "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]"
  frames "${half}")
list(LENGTH frames total)
list(REMOVE_ITEM frames 00000000)
list(LENGTH frames sounding)
list(REMOVE_DUPLICATES frames)
list(LENGTH frames distinct)
message(STATUS "second half: ${sounding} of ${total} frames sound, ${distinct} distinct")
math(EXPR enough "${total} / 10")
if(sounding LESS enough OR distinct LESS 64)
  message(FATAL_ERROR "the recording is silent or flat: ${sounding} of ${total} frames sound, "
                      "${distinct} distinct; ${music_report}")
endif()
