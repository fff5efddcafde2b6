#include "cpu_ops.h"

void gb_add8(GBContext*, uint8_t) {}
void gb_adc8(GBContext*, uint8_t) {}
void gb_sub8(GBContext*, uint8_t) {}
void gb_sbc8(GBContext*, uint8_t) {}
void gb_and8(GBContext*, uint8_t) {}
void gb_or8(GBContext*, uint8_t) {}
void gb_xor8(GBContext*, uint8_t) {}
void gb_cp8(GBContext*, uint8_t) {}
uint8_t gb_inc8(GBContext*, uint8_t) {
    return {};
}
uint8_t gb_dec8(GBContext*, uint8_t) {
    return {};
}
uint8_t gb_rlc(GBContext*, uint8_t) {
    return {};
}
uint8_t gb_rrc(GBContext*, uint8_t) {
    return {};
}
uint8_t gb_rl(GBContext*, uint8_t) {
    return {};
}
uint8_t gb_rr(GBContext*, uint8_t) {
    return {};
}
uint8_t gb_sla(GBContext*, uint8_t) {
    return {};
}
uint8_t gb_sra(GBContext*, uint8_t) {
    return {};
}
uint8_t gb_swap(GBContext*, uint8_t) {
    return {};
}
uint8_t gb_srl(GBContext*, uint8_t) {
    return {};
}
void gb_add16(GBContext*, uint16_t) {}
void gb_bit(GBContext*, uint8_t, uint8_t) {}
void gb_rlca(GBContext*) {}
void gb_rrca(GBContext*) {}
void gb_rla(GBContext*) {}
void gb_rra(GBContext*) {}
void gb_daa(GBContext*) {}
void gb_pack_flags(GBContext*) {}
