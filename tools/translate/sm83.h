// SM83 instruction decoding: length, control flow and the static target of each opcode.
#pragma once

#include <cstdint>

enum class Flow : uint8_t {
    next,      // falls through to the following instruction
    jump,      // JP nn, JR e
    jump_cond, // JP cc,nn, JR cc,e
    call,      // CALL nn
    call_cond, // CALL cc,nn
    rst,       // RST v
    ret,       // RET
    ret_cond,  // RET cc
    reti,      // RETI
    jump_hl,   // JP (HL)
    halt,      // HALT
    stop,      // STOP (two bytes)
    undefined, // D3, DB, DD, E3, E4, EB, EC, ED, F4, FC, FD
};

struct Instruction {
    uint16_t address = 0;
    uint8_t bytes[3] = {};
    uint8_t length = 1;
    Flow flow = Flow::next;
    uint8_t condition = 0; // 0 NZ, 1 Z, 2 NC, 3 C (bits 3-4 of a conditional opcode)
    uint16_t target = 0;   // JP, JR, CALL and RST
    bool relative = false; // JR

    uint16_t next() const { return uint16_t(address + length); }
    uint8_t opcode() const { return bytes[0]; }
    uint16_t imm16() const { return uint16_t(bytes[2] << 8 | bytes[1]); }
};

// Length in bytes of the instruction that starts with this opcode (1 for undefined ones).
uint8_t sm83_length(uint8_t opcode);

// Decodes the instruction at `address` from its bytes (sm83_length(bytes[0]) of them).
Instruction sm83_decode(uint16_t address, const uint8_t* bytes);

// True for the transfers whose taken path leaves the instruction stream.
inline bool has_static_target(Flow flow) {
    return flow == Flow::jump || flow == Flow::jump_cond || flow == Flow::call ||
           flow == Flow::call_cond || flow == Flow::rst;
}

// True when execution can go on at the next instruction (directly or as a continuation).
inline bool continues_after(Flow flow) {
    switch (flow) {
    case Flow::jump:
    case Flow::ret:
    case Flow::reti:
    case Flow::jump_hl:
    case Flow::undefined: return false;
    default: return true;
    }
}
