# The built-in game plays its title music through the program: a windowed run on SDL's disk audio
# driver (the headless mode opens no sound device) writes what the device played to a file.
include(${CMAKE_CURRENT_LIST_DIR}/palewick_run.cmake)

palewick_run(music XVFB ENV SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=${WORK}/audio.raw
  ARGS --limit-frames 240)
expect_match("${music_err}" "\\[SDL\\] Audio initialized: 44100 Hz, 2 channels" "the device")
expect_match("${music_err}" "\\[LIMIT\\] Reached frame limit 240\n" "the run")

# Four seconds of 16-bit stereo at 44,100 Hz, most of it played after start-up; the last quarter
# second must hold music: sound, and more than a handful of distinct frames.
file(SIZE ${WORK}/audio.raw size)
if(size LESS 200000)
  message(FATAL_ERROR "only ${size} bytes of audio were written; ${music_report}")
endif()
math(EXPR offset "${size} - 44100")
math(EXPR offset "${offset} - ${offset} % 4")
file(READ ${WORK}/audio.raw tail OFFSET ${offset} LIMIT 44100 HEX)
string(REGEX MATCHALL "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]"
  frames "${tail}")
list(REMOVE_ITEM frames 00000000)
list(LENGTH frames sounding)
list(REMOVE_DUPLICATES frames)
list(LENGTH frames distinct)
message(STATUS "last ${offset}..${size}: ${sounding} sounding frames, ${distinct} distinct")
if(sounding LESS 2000 OR distinct LESS 16)
  message(FATAL_ERROR "the end of the recording is silent or flat: ${sounding} sounding frames, "
                      "${distinct} distinct; ${music_report}")
endif()
