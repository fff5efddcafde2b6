// DMG OAM corruption hooks.
#pragma once

#include <cstdint>

struct GBContext;

void quarn_trigger_oam_bug_read(GBContext* ctx, uint16_t address);
void quarn_trigger_oam_bug_write(GBContext* ctx, uint16_t address);
