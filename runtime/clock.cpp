#include "clock.h"

void gb_tick(GBContext*, uint32_t) {}
void gb_add_cycles(GBContext*, uint32_t) {}
void quarn_audio_sync(GBContext*) {}
void gb_sync(GBContext*) {}
