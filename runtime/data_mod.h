// Data-mod ROM overlay.
#pragma once

#include <cstdint>

struct GBContext;

void quarn_data_mod_unload(GBContext* ctx);
// A ROM byte of the image, as overlaid by an active data mod.
uint8_t quarn_data_mod_read_rom(GBContext* ctx, uint64_t offset, bool raw);
