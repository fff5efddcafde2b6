#include "timed.h"

void quarn_timed_stack_write16(GBContext*, uint16_t, uint8_t, uint8_t, uint16_t) {}
void quarn_timed_push16(GBContext*, uint16_t) {}
void quarn_timed_call(GBContext*, uint16_t, uint16_t) {}
void quarn_timed_call_after_imm16(GBContext*, uint16_t, uint16_t) {}
void quarn_timed_rst(GBContext*, uint8_t, uint16_t) {}
uint16_t quarn_timed_stack_read16(GBContext*, uint8_t, uint8_t) {
    return {};
}
uint16_t quarn_timed_pop16(GBContext*) {
    return {};
}
void quarn_timed_ret(GBContext*) {}
void quarn_timed_ret_cc(GBContext*) {}
void quarn_timed_reti(GBContext*) {}
void quarn_timed_jump(GBContext*, uint16_t, uint8_t) {}
void quarn_timed_inc16(GBContext*, GBRegisterPair) {}
void quarn_timed_dec16(GBContext*, GBRegisterPair) {}
uint8_t quarn_timed_hl_read_auto(GBContext*, int8_t) {
    return {};
}
void quarn_timed_hl_write_auto(GBContext*, uint8_t, int8_t) {}
void quarn_timed_add_sp(GBContext*, uint16_t) {}
void quarn_timed_ld_hl_sp_n(GBContext*, uint16_t) {}
