# Translates a Game Boy image ahead of time into a library of per-game material, with our
# palewick-translate tool (tools/translate/README.md).
#
#   add_translated_game(NAME
#       ROM <image file or add_gameboy_rom target>
#       DESCRIPTION <description file>
#       [NULL]                          no routines: every address runs in the interpreter
#       [UNITS n])                      translation units of routines (default PALEWICK_TRANSLATE_UNITS)
#
# Creates the static library NAME (routines, per-page dispatchers, dispatch constants, default
# configuration, init, the image and its digest; its include directory holds game_material.h)
# and the object library NAME_gb_dispatch holding gb_dispatch, which links NAME. A program links
# NAME_gb_dispatch (or $<TARGET_OBJECTS:NAME_gb_dispatch> plus NAME) to run the game translated.
# The emitted sources live in ${CMAKE_CURRENT_BINARY_DIR}/NAME.translated and are regenerated
# whenever the image, the description or the tool changes.
#
# The emitted code is compiled with -O2 in every build type (the routines rely on sibling calls
# to keep the host stack flat) and without sanitizers.

include_guard(GLOBAL)

set(PALEWICK_TRANSLATE_UNITS 32 CACHE STRING "Translation units of routines per translated game")

if(NOT TARGET palewick-translate)
  set(_translate_dir ${CMAKE_CURRENT_LIST_DIR}/../tools/translate)
  # Everything but main, so that tests can drive the analysis and emission directly.
  add_library(palewick_translate_core STATIC
    ${_translate_dir}/input.cpp
    ${_translate_dir}/sm83.cpp
    ${_translate_dir}/analysis.cpp
    ${_translate_dir}/routines.cpp
    ${_translate_dir}/naming.cpp
    ${_translate_dir}/emit_instruction.cpp
    ${_translate_dir}/emit_routines.cpp
    ${_translate_dir}/emit_dispatch.cpp
    ${_translate_dir}/emit_game.cpp
    ${_translate_dir}/output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../runtime/sha256.cpp)
  target_include_directories(palewick_translate_core
    PUBLIC ${_translate_dir} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../runtime)
  add_executable(palewick-translate ${_translate_dir}/main.cpp)
  target_link_libraries(palewick-translate PRIVATE palewick_translate_core)
endif()

# Play runs through more translated code per frame than the instruction cache holds, so the
# routines are built for size: they call the clock's tick rather than inline its quiet path,
# and -Os leaves a third fewer cache misses than -O2 for almost the same instructions.
set(PALEWICK_TRANSLATED_COMPILE_OPTIONS -Os -g0 -fno-stack-protector -foptimize-sibling-calls
    -fno-sanitize=all)

function(_translated_game_outputs dir units sources_var all_var)
  set(sources)
  math(EXPR last "${units} - 1")
  foreach(i RANGE ${last})
    if(i LESS 10)
      list(APPEND sources ${dir}/code_0${i}.cpp)
    else()
      list(APPEND sources ${dir}/code_${i}.cpp)
    endif()
  endforeach()
  foreach(i RANGE 7)
    list(APPEND sources ${dir}/pages_${i}.cpp)
  endforeach()
  list(APPEND sources ${dir}/pages_ff.cpp ${dir}/game_dispatch.cpp ${dir}/game.cpp
       ${dir}/rom_image.cpp)
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${all_var} ${sources} ${dir}/gb_dispatch.cpp ${dir}/translated_helpers.h
      ${dir}/game_material.h ${dir}/summary.txt PARENT_SCOPE)
endfunction()

function(add_translated_game name)
  cmake_parse_arguments(ARG "NULL" "ROM;DESCRIPTION;UNITS" "" ${ARGN})
  if(NOT ARG_ROM OR NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "add_translated_game(${name}): ROM and DESCRIPTION are required")
  endif()
  if(NOT ARG_UNITS)
    set(ARG_UNITS ${PALEWICK_TRANSLATE_UNITS})
  endif()
  if(TARGET ${ARG_ROM})
    get_target_property(rom ${ARG_ROM} GAMEBOY_ROM_FILE)
    set(rom_depends ${rom} ${ARG_ROM})
  else()
    get_filename_component(rom ${ARG_ROM} ABSOLUTE)
    set(rom_depends ${rom})
  endif()
  get_filename_component(description ${ARG_DESCRIPTION} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.translated)
  _translated_game_outputs(${dir} ${ARG_UNITS} sources outputs)
  set(form_flags)
  if(ARG_NULL)
    list(APPEND form_flags --null)
  endif()

  add_custom_command(OUTPUT ${outputs}
    COMMAND palewick-translate --rom ${rom} --description ${description} --out ${dir}
            --units ${ARG_UNITS} ${form_flags}
    DEPENDS palewick-translate ${rom_depends} ${description}
    COMMENT "Translating ${name}"
    VERBATIM)

  set_source_files_properties(${sources} ${dir}/gb_dispatch.cpp PROPERTIES
    COMPILE_OPTIONS "${PALEWICK_TRANSLATED_COMPILE_OPTIONS}")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${dir})
  target_link_libraries(${name} PUBLIC palewick_runtime)
  add_library(${name}_gb_dispatch OBJECT ${dir}/gb_dispatch.cpp)
  target_link_libraries(${name}_gb_dispatch PUBLIC ${name})
endfunction()

# Writes NAME.description for a test image into the current binary folder: the prefix made
# from PREFIX and, from the image's target (an add_gameboy_rom target) when ROM names one, the
# lines of its TRANSLATE_DESCRIPTION property (a high-RAM routine, extra entries). OUT_VAR gets
# its path.
#
#   write_test_rom_description(NAME PREFIX OUT_VAR [ROM target])
function(write_test_rom_description name prefix out_var)
  cmake_parse_arguments(ARG "" "ROM" "" ${ARGN})
  string(MAKE_C_IDENTIFIER "${prefix}" identifier)
  set(content "prefix = ${identifier}\ndisplay_name = ${prefix}\n")
  if(ARG_ROM AND TARGET ${ARG_ROM})
    get_target_property(lines ${ARG_ROM} TRANSLATE_DESCRIPTION)
    if(lines)
      foreach(line ${lines})
        string(APPEND content "${line}\n")
      endforeach()
    endif()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}.description)
  file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
  set(${out_var} ${file} PARENT_SCOPE)
endfunction()
