# Builds Game Boy images from SM83 assembly (sdasgb) and C (sdcc -msm83) with SDCC's linker and
# makebin, then checks the header (logo, entry point, checksums, size) with our gbheader tool.
#
#   add_gameboy_rom(NAME
#       SOURCES file.s [file.c ...]     assembled/compiled in order, linked in that order
#       [TITLE text]                    header title, at most 15 characters (default: NAME in capitals)
#       [CART_TYPE n] [ROM_BANKS n|A] [RAM_BANKS n]   header bytes 0x147-0x149 (default: ROM only)
#       [CODE_BASE addr]                load address of the _CODE area (default 0x0150)
#       [INCLUDE_DIRS dir ...]          include search path for both languages
#       [DEPENDS file-or-target ...]    rebuild when these change (include files, generated files)
#       [ASM_FLAGS ...] [C_FLAGS ...] [LINK_FLAGS ...] [MAKEBIN_FLAGS ...])
#
# Produces ${CMAKE_CURRENT_BINARY_DIR}/NAME.gb through the target gbrom_NAME (part of `all`).
# The target's property GAMEBOY_ROM_FILE holds the image path; the global property GAMEBOY_ROMS
# lists every image name built this way and GAMEBOY_ROM_FILES their paths, in the same order.
# C sources are linked against SDCC's sm83 library but get no start-up code: assembly provides the
# entry point and any initialisation of C data.

include_guard(GLOBAL)

find_program(GAMEBOY_SDASGB sdasgb)
find_program(GAMEBOY_SDLDGB sdldgb)
find_program(GAMEBOY_MAKEBIN makebin)
find_program(GAMEBOY_SDCC sdcc)
find_path(GAMEBOY_SDCC_SM83_LIB sm83.lib
          PATHS /usr/share/sdcc/lib /usr/local/share/sdcc/lib PATH_SUFFIXES sm83 NO_DEFAULT_PATH)
foreach(tool GAMEBOY_SDASGB GAMEBOY_SDLDGB GAMEBOY_MAKEBIN)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool}: SDCC's Game Boy tools are missing (install the Debian package sdcc,"
                        " or run scripts/deps.sh)")
  endif()
endforeach()

if(NOT TARGET gbheader)
  add_executable(gbheader ${CMAKE_CURRENT_LIST_DIR}/../tools/gbheader/gbheader.cpp)
endif()

function(_gameboy_object source out_var)
  cmake_parse_arguments(OBJ "" "DIR" "INCLUDES;DEPENDS;ASM_FLAGS;C_FLAGS" ${ARGN})
  get_filename_component(abs ${source} ABSOLUTE)
  get_filename_component(stem ${source} NAME_WE)
  get_filename_component(ext ${source} EXT)
  set(obj ${OBJ_DIR}/${stem}.rel)
  set(incs)
  foreach(dir ${OBJ_INCLUDES})
    list(APPEND incs -I${dir})
  endforeach()
  if(ext STREQUAL ".c")
    if(NOT GAMEBOY_SDCC)
      message(FATAL_ERROR "sdcc is missing: cannot compile ${source}")
    endif()
    set(cmd ${GAMEBOY_SDCC} -msm83 -c ${incs} ${OBJ_C_FLAGS} -o ${obj} ${abs})
  else()
    # -l writes a listing beside the object: the first place to look when an image misbehaves.
    set(cmd ${GAMEBOY_SDASGB} -l ${incs} ${OBJ_ASM_FLAGS} -o ${obj} ${abs})
  endif()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${cmd}
    DEPENDS ${abs} ${OBJ_DEPENDS}
    WORKING_DIRECTORY ${OBJ_DIR}
    COMMENT "Building Game Boy object ${stem}.rel"
    VERBATIM)
  set(${out_var} ${obj} PARENT_SCOPE)
endfunction()

function(add_gameboy_rom name)
  cmake_parse_arguments(ROM ""
    "TITLE;CART_TYPE;ROM_BANKS;RAM_BANKS;CODE_BASE"
    "SOURCES;INCLUDE_DIRS;DEPENDS;ASM_FLAGS;C_FLAGS;LINK_FLAGS;MAKEBIN_FLAGS" ${ARGN})
  if(NOT ROM_SOURCES)
    message(FATAL_ERROR "add_gameboy_rom(${name}): no SOURCES")
  endif()
  if(NOT ROM_TITLE)
    string(TOUPPER ${name} ROM_TITLE)
  endif()
  string(LENGTH "${ROM_TITLE}" title_length)
  if(title_length GREATER 15)
    message(FATAL_ERROR "add_gameboy_rom(${name}): TITLE longer than 15 characters")
  endif()
  if(NOT ROM_CODE_BASE)
    set(ROM_CODE_BASE 0x0150)
  endif()

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.gbobj)
  file(MAKE_DIRECTORY ${dir})
  set(objects)
  set(has_c FALSE)
  foreach(source ${ROM_SOURCES})
    if(source MATCHES "\\.c$")
      set(has_c TRUE)
    endif()
    _gameboy_object(${source} obj DIR ${dir} INCLUDES ${ROM_INCLUDE_DIRS} DEPENDS ${ROM_DEPENDS}
                    ASM_FLAGS ${ROM_ASM_FLAGS} C_FLAGS ${ROM_C_FLAGS})
    list(APPEND objects ${obj})
  endforeach()

  set(libs)
  if(has_c)
    if(NOT GAMEBOY_SDCC_SM83_LIB)
      message(FATAL_ERROR "add_gameboy_rom(${name}): SDCC's sm83 library is missing")
    endif()
    set(libs -k ${GAMEBOY_SDCC_SM83_LIB} -l sm83.lib)
  endif()

  set(ihx ${dir}/${name}.ihx)
  add_custom_command(OUTPUT ${ihx}
    COMMAND ${GAMEBOY_SDLDGB} -n -m -i ${ihx} -b _CODE=${ROM_CODE_BASE} ${ROM_LINK_FLAGS} ${libs}
            ${objects}
    DEPENDS ${objects}
    WORKING_DIRECTORY ${dir}
    COMMENT "Linking Game Boy image ${name}"
    VERBATIM)

  set(header -yn ${ROM_TITLE})
  if(DEFINED ROM_CART_TYPE)
    list(APPEND header -yt ${ROM_CART_TYPE})
  endif()
  if(DEFINED ROM_ROM_BANKS)
    list(APPEND header -yo ${ROM_ROM_BANKS})
  endif()
  if(DEFINED ROM_RAM_BANKS)
    list(APPEND header -ya ${ROM_RAM_BANKS})
  endif()

  # makebin writes the logo and both checksums; the image only replaces the old one once
  # gbheader has found it well-formed, so a bad image never looks up to date.
  set(gb ${CMAKE_CURRENT_BINARY_DIR}/${name}.gb)
  add_custom_command(OUTPUT ${gb}
    COMMAND ${GAMEBOY_MAKEBIN} -Z ${header} ${ROM_MAKEBIN_FLAGS} ${ihx} ${gb}.tmp
    COMMAND $<TARGET_FILE:gbheader> ${gb}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${gb}.tmp ${gb}
    DEPENDS ${ihx} gbheader
    COMMENT "Making Game Boy image ${name}.gb"
    VERBATIM)

  add_custom_target(gbrom_${name} ALL DEPENDS ${gb})
  set_target_properties(gbrom_${name} PROPERTIES GAMEBOY_ROM_FILE ${gb})
  set_property(GLOBAL APPEND PROPERTY GAMEBOY_ROMS ${name})
  set_property(GLOBAL APPEND PROPERTY GAMEBOY_ROM_FILES ${gb})
endfunction()
