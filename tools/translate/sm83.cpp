/*
 * Decodes one instruction from its bytes. The opcode alone fixes the length, which bounds the
 * bytes copied, and the flow, which selects how a static target is computed.
 */
#include "sm83.h"

namespace {

bool is_undefined(uint8_t op) {
    switch (op) {
    case 0xD3:
    case 0xDB:
    case 0xDD:
    case 0xE3:
    case 0xE4:
    case 0xEB:
    case 0xEC:
    case 0xED:
    case 0xF4:
    case 0xFC:
    case 0xFD: return true;
    default: return false;
    }
}

Flow flow_of(uint8_t op) {
    if (is_undefined(op)) return Flow::undefined;
    if ((op & 0xC7) == 0xC7) return Flow::rst;
    // Mask 0xE7 drops the condition bits 3-4, so 0x20 stands for 0x20, 0x28, 0x30 and 0x38.
    if ((op & 0xE7) == 0x20 || (op & 0xE7) == 0xC2) return Flow::jump_cond; // JR cc, JP cc
    if ((op & 0xE7) == 0xC4) return Flow::call_cond;
    if ((op & 0xE7) == 0xC0) return Flow::ret_cond;
    switch (op) {
    case 0x18:
    case 0xC3: return Flow::jump;
    case 0xCD: return Flow::call;
    case 0xC9: return Flow::ret;
    case 0xD9: return Flow::reti;
    case 0xE9: return Flow::jump_hl;
    case 0x76: return Flow::halt;
    case 0x10: return Flow::stop;
    default: return Flow::next;
    }
}

} // namespace

uint8_t sm83_length(uint8_t op) {
    switch (op) {
    case 0x01:
    case 0x08:
    case 0x11:
    case 0x21:
    case 0x31:
    case 0xC2:
    case 0xC3:
    case 0xC4:
    case 0xCA:
    case 0xCC:
    case 0xCD:
    case 0xD2:
    case 0xD4:
    case 0xDA:
    case 0xDC:
    case 0xEA:
    case 0xFA: return 3;
    case 0x10:
    case 0x18:
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38:
    case 0xCB:
    case 0xE0:
    case 0xE8:
    case 0xF0:
    case 0xF8: return 2;
    default:
        // LD r,n and the ALU operations with an immediate operand.
        if ((op & 0xC7) == 0x06 || (op & 0xC7) == 0xC6) return 2;
        return 1;
    }
}

Instruction sm83_decode(uint16_t address, const uint8_t* bytes) {
    Instruction in;
    in.address = address;
    in.length = sm83_length(bytes[0]);
    // Must precede the target computation, as imm16() reads this copy; bytes past the length stay
    // zero.
    for (int i = 0; i < in.length; ++i)
        in.bytes[i] = bytes[i];
    in.flow = flow_of(bytes[0]);
    // Set for every opcode but meaningful only for conditional ones: 0xDA gives 3, carry.
    in.condition = uint8_t(bytes[0] >> 3 & 3);
    const uint8_t op = bytes[0];
    // Tested before has_static_target(), which also holds for JR and would read its offset as an
    // absolute address.
    if (op == 0x18 || (op & 0xE7) == 0x20) {
        in.relative = true;
        // The signed offset counts from the following instruction: 18 FE at 0x0150 gives 0x0152 -
        // 2 = 0x0150.
        in.target = uint16_t(in.next() + int8_t(bytes[1]));
    } else if (in.flow == Flow::rst) {
        // The vector is encoded in bits 3-5: 0xEF gives 0x28.
        in.target = uint16_t(op & 0x38);
    } else if (has_static_target(in.flow)) {
        in.target = in.imm16();
    }
    return in;
}
