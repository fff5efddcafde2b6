// The per-game material around the routines: the helper header every unit includes, the public
// header, the default configuration and init function, and the built-in image with its digest.
#pragma once

#include <string>
#include <vector>

#include "emit_dispatch.h"
#include "input.h"

std::string emit_helper_header(const Program& program);
std::string emit_public_header(const Program& program, const EntryTable& entries);
std::string emit_game_source(const Program& program);
std::string emit_rom_image(const Program& program);
