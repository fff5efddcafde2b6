// DMG OAM corruption hooks.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

void quarn_trigger_oam_bug_read(GBContext* ctx, uint16_t address);
void quarn_trigger_oam_bug_write(GBContext* ctx, uint16_t address);
// True when an access at this cycle would corrupt OAM; stores the affected row's byte offset
// (8 to 0x98) and leaves it untouched otherwise.
bool quarn_dmg_accessed_oam_row(GBContext* ctx, size_t* row_offset);
