; Interrupt enable (IME) and HALT: IF's unused bits, DI/IE masking, the one-instruction EI delay,
; EI;DI, RETI enabling at once, dispatch right after an IF write, priority order and IF clearing,
; the HALT bug (with IME clear and an interrupt pending the next byte is read twice), HALT waking
; without IME, and HALT woken by the timer with IME set.
;
; Interrupts are requested by writing IF directly except in the last two cases, which need an
; interrupt that arrives while halted and use the timer. The vector code of runtime.s logs each
; dispatch with the value of B, which the tests use as a mark of how far the code had got.

        .include "gb.inc"

IF_SNAP = TEST_RAM              ; IF read right after a case, before anything can print

        .area _CODE

test_name::
        .asciz "halt_ime"

test_main::
        call t_if_upper_bits
        call t_di_blocks
        call t_ie_masks
        call t_ei_delay
        call t_ei_di
        call t_reti_enables
        call t_if_write_dispatch
        call t_priority
        call t_priority_masked
        call t_halt_bug_inc
        call t_halt_bug_ld
        call t_halt_wakes_without_ime
        call t_halt_with_ime
        ret

; IME off, log and handler slots cleared, IE = IF = 0. Clobbers A, B, HL.
prep:
        di
        call irq_reset
        xor a
        ldh (rIE),a
        ldh (rIF),a
        ret

snap_if:
        ldh a,(rIF)
        ld (IF_SNAP),a
        ret

; Timer: stopped, TMA = 0, TIMA = 0xF0, then started at 262144 Hz so that it overflows 16 counts
; (about 64 M-cycles) later. IF is cleared just before the start. Clobbers A.
start_timer:
        xor a
        ldh (rTAC),a
        ldh (rTMA),a
        ld a,#0xF0
        ldh (rTIMA),a
        xor a
        ldh (rIF),a
        ld a,#0x05
        ldh (rTAC),a
        ret

t_if_upper_bits:
        call prep
        ldh a,(rIF)
        EXPECT_A 0xE0, "if-reads-upper-bits-set"
        ld a,#0x1F
        ldh (rIF),a
        ldh a,(rIF)
        EXPECT_A 0xFF, "if-1f"
        ld a,#0x1A
        ldh (rIF),a
        ldh a,(rIF)
        EXPECT_A 0xFA, "if-1a"
        ld a,#0xE5
        ldh (rIF),a
        ldh a,(rIF)
        EXPECT_A 0xE5, "if-e5"
        xor a
        ldh (rIF),a
        ret

; IME clear: nothing is dispatched and IF keeps its bit.
t_di_blocks:
        call prep
        ld a,#IF_TIMER
        ldh (rIE),a
        ldh (rIF),a
        nop
        nop
        call snap_if
        EXPECT_MEM irq_count, 0, "di-dispatches-nothing"
        EXPECT_MEM IF_SNAP, 0xE4, "di-keeps-if"
        ret

; IME set but no requested interrupt enabled in IE: nothing is dispatched.
t_ie_masks:
        call prep
        ld a,#0x1E
        ldh (rIF),a
        ld a,#IF_VBLANK
        ldh (rIE),a
        ei
        nop
        nop
        di
        call snap_if
        EXPECT_MEM irq_count, 0, "ie-masks-requests"
        EXPECT_MEM IF_SNAP, 0xFE, "ie-masked-if-kept"
        ret

; EI takes effect after the next instruction: the handler sees B = 1.
t_ei_delay:
        call prep
        ld a,#IF_TIMER
        ldh (rIE),a
        ldh (rIF),a
        ld b,#0
        ei
        inc b
        inc b
        di
        call snap_if
        EXPECT_MEM irq_count, 1, "ei-dispatch-count"
        EXPECT_MEM irq_log_vec, 2, "ei-dispatches-timer"
        EXPECT_MEM irq_log_b, 1, "ei-delay-one-instruction"
        EXPECT_R b, 2, "ei-returns-to-next"
        EXPECT_MEM IF_SNAP, 0xE0, "dispatch-clears-if-bit"
        ret

; EI followed by DI lets nothing through.
t_ei_di:
        call prep
        ld a,#IF_TIMER
        ldh (rIE),a
        ldh (rIF),a
        ei
        di
        nop
        call snap_if
        EXPECT_MEM irq_count, 0, "ei-di-dispatches-nothing"
        EXPECT_MEM IF_SNAP, 0xE4, "ei-di-keeps-if"
        ret

; RETI sets IME at once: the pending interrupt is taken before the instruction it returns to.
t_reti_enables:
        call prep
        ld a,#IF_TIMER
        ldh (rIE),a
        ldh (rIF),a
        ld b,#0
        call reti_sub
        inc b
        di
        call snap_if
        EXPECT_MEM irq_count, 1, "reti-dispatch-count"
        EXPECT_MEM irq_log_b, 0, "reti-enables-immediately"
        EXPECT_R b, 1, "reti-returns"
        EXPECT_MEM IF_SNAP, 0xE0, "reti-dispatch-clears-if"
        ret

reti_sub:
        reti

; With IME set, writing IF dispatches at once (allowing one instruction of slack).
t_if_write_dispatch:
        call prep
        ld a,#IF_STAT
        ldh (rIE),a
        ld b,#0
        ei
        nop
        ld a,#IF_STAT
        ldh (rIF),a
        nop
        inc b
        di
        EXPECT_MEM irq_count, 1, "if-write-dispatch-count"
        EXPECT_MEM irq_log_vec, 1, "if-write-dispatches-stat"
        EXPECT_MEM irq_log_b, 0, "if-write-dispatches-promptly"
        ret

; All five requested and enabled: VBlank, STAT, timer, serial, joypad, one after another (each
; handler's RETI lets the next in before any other instruction runs).
t_priority:
        call prep
        ld a,#0x1F
        ldh (rIE),a
        ldh (rIF),a
        ld b,#0x33
        ei
        nop
        inc b
        di
        call snap_if
        EXPECT_MEM irq_count, 5, "priority-count"
        EXPECT_MEM irq_log_vec+0, 0, "priority-1st-vblank"
        EXPECT_MEM irq_log_vec+1, 1, "priority-2nd-stat"
        EXPECT_MEM irq_log_vec+2, 2, "priority-3rd-timer"
        EXPECT_MEM irq_log_vec+3, 3, "priority-4th-serial"
        EXPECT_MEM irq_log_vec+4, 4, "priority-5th-joypad"
        EXPECT_MEM irq_log_b+0, 0x33, "priority-1st-mark"
        EXPECT_MEM irq_log_b+4, 0x33, "priority-5th-mark"
        EXPECT_R b, 0x34, "priority-returns"
        EXPECT_MEM IF_SNAP, 0xE0, "priority-clears-all"
        ret

; Only enabled requests are taken, in priority order; the others stay in IF.
t_priority_masked:
        call prep
        ld a,#0x1F
        ldh (rIF),a
        ld a,#(IF_TIMER | IF_JOYPAD)
        ldh (rIE),a
        ei
        nop
        di
        call snap_if
        EXPECT_MEM irq_count, 2, "masked-count"
        EXPECT_MEM irq_log_vec+0, 2, "masked-1st-timer"
        EXPECT_MEM irq_log_vec+1, 4, "masked-2nd-joypad"
        EXPECT_MEM IF_SNAP, 0xEB, "masked-leaves-others"
        call prep
        ld a,#0x0F
        ldh (rIF),a
        ld a,#(IF_STAT | IF_SERIAL)
        ldh (rIE),a
        ei
        nop
        di
        call snap_if
        EXPECT_MEM irq_count, 2, "masked2-count"
        EXPECT_MEM irq_log_vec+0, 1, "masked2-1st-stat"
        EXPECT_MEM irq_log_vec+1, 3, "masked2-2nd-serial"
        EXPECT_MEM IF_SNAP, 0xE5, "masked2-leaves-others"
        ret

; HALT with IME clear and an enabled interrupt pending does not halt, and the byte after it is
; read twice: INC A runs twice.
t_halt_bug_inc:
        call prep
        ld a,#IF_TIMER
        ldh (rIE),a
        ldh (rIF),a
        xor a
        halt
        inc a
        ld c,a
        call snap_if
        ld a,c
        EXPECT_A 2, "halt-bug-runs-inc-a-twice"
        EXPECT_MEM irq_count, 0, "halt-bug-dispatches-nothing"
        EXPECT_MEM IF_SNAP, 0xE4, "halt-bug-keeps-if"
        ret

; The same with a two-byte instruction: LD A,0x14 reads its own opcode 0x3E as the operand, then
; 0x14 runs as INC D.
t_halt_bug_ld:
        call prep
        ld a,#IF_TIMER
        ldh (rIE),a
        ldh (rIF),a
        ld d,#0
        halt
        ld a,#0x14
        EXPECT_A 0x3E, "halt-bug-ld-reads-opcode"
        EXPECT_R d, 1, "halt-bug-ld-then-inc-d"
        ret

; HALT with IME clear and nothing enabled pending (VBlank requested but not enabled) sleeps until
; the timer interrupt arrives, then continues without dispatching it.
t_halt_wakes_without_ime:
        call prep
        ld a,#IF_TIMER
        ldh (rIE),a
        call start_timer
        ld a,#IF_VBLANK
        ldh (rIF),a
        xor a
        halt
        inc a
        ld c,a
        xor a
        ldh (rTAC),a
        call snap_if
        ld a,c
        EXPECT_A 1, "halt-no-ime-runs-next-once"
        EXPECT_MEM irq_count, 0, "halt-no-ime-dispatches-nothing"
        EXPECT_MEM IF_SNAP, 0xE5, "halt-no-ime-woken-by-timer"
        ret

; HALT with IME set: the timer interrupt wakes it, is dispatched, and returns after the HALT.
t_halt_with_ime:
        call prep
        ld a,#IF_TIMER
        ldh (rIE),a
        call start_timer
        ld b,#0x33
        ei
        nop
        halt
        inc b
        di
        xor a
        ldh (rTAC),a
        call snap_if
        EXPECT_MEM irq_count, 1, "halt-ime-dispatch-count"
        EXPECT_MEM irq_log_vec, 2, "halt-ime-dispatches-timer"
        EXPECT_MEM irq_log_b, 0x33, "halt-ime-dispatch-while-halted"
        EXPECT_R b, 0x34, "halt-ime-returns-after-halt"
        EXPECT_MEM IF_SNAP, 0xE0, "halt-ime-clears-timer-request"
        ret
