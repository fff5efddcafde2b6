#include "mapper.h"

uint16_t gb_resolve_rom_bank(GBContext*, uint16_t) {
    return {};
}
bool gb_resolve_rom_offset(GBContext*, uint16_t, uint64_t*) {
    return {};
}
void gb_mapper_write(GBContext*, uint16_t, uint8_t) {}
