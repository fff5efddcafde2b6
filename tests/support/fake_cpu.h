// A tiny stand-in for translated code (gb_dispatch): a handful of opcodes executed through the
// timed helpers, enough to drive the scheduler in tests. gb_interpret is the real interpreter.
//
// Supported: 00 NOP, 10 STOP, 18 JR e, 3C INC A, 3E LD A,n, 76 HALT, C1 POP BC, C3 JP nn,
// C5 PUSH BC, C9 RET, CD CALL nn, D9 RETI, E0 LDH (n),A, EA LD (nn),A, F0 LDH A,(n), F3 DI, FB EI.
#pragma once

#include <cstdint>

struct FakeCpuCounters {
    uint64_t dispatched; // instructions run through gb_dispatch
    uint64_t dispatch_calls;
    uint64_t unknown_opcodes;
};

extern FakeCpuCounters g_fake_cpu;
void fake_cpu_reset_counters();
