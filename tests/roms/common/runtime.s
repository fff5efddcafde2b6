; Start-up, vectors, serial printing, checks and the verdict shared by every test program.
; See gb.inc for the protocol and the memory map.

        .include "gb.inc"

; Transfer wait: about 13 M-cycles per round, so roughly five transfer times (1024 M-cycles each
; at the internal clock) before a byte is given up on; a port that never finishes cannot hang us.
SERIAL_WAIT = 400

        .area _HEADER (ABS)

; RST vectors: record the call (rst_common) and return; an unexpected RST fails the test.
        .macro RST_VECTOR n
        .org n
        push af
        ld a,#n
        jp rst_common
        .endm

        RST_VECTOR 0x00
        RST_VECTOR 0x08
        RST_VECTOR 0x10
        RST_VECTOR 0x18
        RST_VECTOR 0x20
        RST_VECTOR 0x28
        RST_VECTOR 0x30
        RST_VECTOR 0x38

; Interrupt vectors: log the dispatch, call the handler slot if set, RETI.
        .macro IRQ_VECTOR addr, n
        .org addr
        push af
        push hl
        ld a,#n
        jp irq_common
        .endm

        IRQ_VECTOR 0x40, 0
        IRQ_VECTOR 0x48, 1
        IRQ_VECTOR 0x50, 2
        IRQ_VECTOR 0x58, 3
        IRQ_VECTOR 0x60, 4

        .org 0x100
        nop
        jp start
; 0x104-0x14F: logo, title, header fields and checksums, all written by makebin.
        .rept 0x4C
        .db 0
        .endm

        .area _CODE

start:
        di
        ld sp,#STACK_TOP
        xor a
        ldh (rIE),a
        ldh (rIF),a
        ldh (rTAC),a
        ld (VERDICT),a
        ld hl,#0xC100
        ld b,#0
1$:     ld (hl+),a
        dec b
        jr nz,1$
        call lcd_off
        xor a
        ldh (rIF),a
        ld hl,#test_name
        call print_str
        call print_newline
        call test_main
        ; falls through

; The verdict. Never returns.
test_finish::
        di
        xor a
        ldh (rIE),a
        ldh (rTAC),a
        ld a,(fail_count)
        or a
        jr nz,1$
        ld a,#0x01
        ld (VERDICT),a
        PRINT "Passed\n"
        jr 2$
1$:     ld a,#0xFF
        ld (VERDICT),a
        PRINT "Failed\n"
2$:     di
        xor a
        ldh (rIE),a
3$:     halt
        nop
        jr 3$

; Switches the LCD off in VBlank so that no VBlank/STAT interrupt or OAM lock-out interferes.
lcd_off:
        ldh a,(rLCDC)
        bit 7,a
        ret z
        ld bc,#0
1$:     ldh a,(rLY)
        cp #144
        jr nc,2$
        dec bc
        ld a,b
        or c
        jr nz,1$
2$:     ldh a,(rLCDC)
        res 7,a
        ldh (rLCDC),a
        ret

; ---- serial output; all of these preserve every register, flags included ----

; Sends A.
print_char::
        push af
        push bc
        ldh (rSB),a
        ld a,#0x81
        ldh (rSC),a
        ld bc,#SERIAL_WAIT
1$:     ldh a,(rSC)
        rlca
        jr nc,2$
        dec bc
        ld a,b
        or c
        jr nz,1$
2$:     pop bc
        pop af
        ret

; Sends the NUL-terminated text at HL.
print_str::
        push af
        push hl
1$:     ld a,(hl+)
        or a
        jr z,2$
        call print_char
        jr 1$
2$:     pop hl
        pop af
        ret

; Sends the NUL-terminated text that follows the call, and returns past it.
print_inline::
        push af
        push hl
        push de
        ldhl sp,#6
        ld a,(hl+)
        ld h,(hl)
        ld l,a
1$:     ld a,(hl+)
        or a
        jr z,2$
        call print_char
        jr 1$
2$:     ld d,h
        ld e,l
        ldhl sp,#6
        ld (hl),e
        inc hl
        ld (hl),d
        pop de
        pop hl
        pop af
        ret

print_newline::
        push af
        ld a,#10
        call print_char
        pop af
        ret

; Sends A as two hex digits.
print_hex8::
        push af
        swap a
        call hex_digit
        pop af
        push af
        call hex_digit
        pop af
        ret

hex_digit:
        and #0x0F
        add a,#0x30
        cp #0x3A
        jr c,1$
        add a,#7
1$:     jp print_char

; Sends HL as four hex digits.
print_hex16::
        push af
        ld a,h
        call print_hex8
        ld a,l
        call print_hex8
        pop af
        ret

; ---- checks ----

; Counts one failed check (saturating). Preserves every register.
note_failure::
        push af
        ld a,(fail_count)
        inc a
        jr z,1$
        ld (fail_count),a
1$:     pop af
        ret

; call expect_a / .db expected / .asciz text: compares A.
expect_a::
        push af
        push hl
        push de
        push bc
        ldhl sp,#7
        ld e,(hl)
        inc hl
        ld a,(hl+)
        ld h,(hl)
        ld l,a
        ld d,(hl)
        inc hl
        call expect8_core
        jr expect_return

; call expect_f / .db expected / .asciz text: compares F.
expect_f::
        push af
        push hl
        push de
        push bc
        ldhl sp,#6
        ld e,(hl)
        ldhl sp,#8
        ld a,(hl+)
        ld h,(hl)
        ld l,a
        ld d,(hl)
        inc hl
        call expect8_core
        jr expect_return

; call expect_hl / .dw expected / .asciz text: compares HL.
expect_hl::
        push af
        push hl
        push de
        push bc
        ldhl sp,#8
        ld a,(hl+)
        ld h,(hl)
        ld l,a
        ld a,(hl+)
        ld e,a
        ld a,(hl+)
        ld d,a
        push hl
        ldhl sp,#6
        ld a,(hl+)
        ld c,a
        ld b,(hl)
        pop hl
        call expect16_core
        ; falls through

; HL = address past the inline data; the stack holds BC, DE, HL, AF and the return address.
expect_return:
        ld b,h
        ld c,l
        ldhl sp,#8
        ld (hl),c
        inc hl
        ld (hl),b
        pop bc
        pop de
        pop hl
        pop af
        ret

; D expected, E got, HL text. Returns HL past the text.
expect8_core:
        ld a,d
        cp e
        jr z,skip_text
        call note_failure
        PRINT ^/"bad "/
        call print_str
        PRINT ^/" expected "/
        ld a,d
        call print_hex8
        PRINT ^/" got "/
        ld a,e
        call print_hex8
        call print_newline
skip_text:
        ld a,(hl+)
        or a
        jr nz,skip_text
        ret

; DE expected, BC got, HL text. Returns HL past the text.
expect16_core:
        ld a,d
        cp b
        jr nz,1$
        ld a,e
        cp c
        jr z,skip_text
1$:     call note_failure
        PRINT ^/"bad "/
        call print_str
        PRINT ^/" expected "/
        push hl
        ld h,d
        ld l,e
        call print_hex16
        PRINT ^/" got "/
        ld h,b
        ld l,c
        call print_hex16
        pop hl
        call print_newline
        jr skip_text

; ---- helpers ----

; Copies BC (1..65535) bytes from HL to DE. Clobbers A, BC, DE, HL.
memcpy_small::
        ld a,(hl+)
        ld (de),a
        inc de
        dec bc
        ld a,b
        or c
        jr nz,memcpy_small
        ret

jp_hl::
        jp (hl)

; Clears the interrupt log and the handler slots. Clobbers A, B, HL.
irq_reset::
        xor a
        ld (irq_count),a
        ld hl,#irq_handlers
        ld b,#0x30
1$:     ld (hl+),a
        dec b
        jr nz,1$
        ret

; ---- vector bodies ----

; A = vector; the caller's AF is on the stack, above it the return address.
rst_common:
        ld (rst_last),a
        ld a,(rst_armed)
        or a
        jr z,rst_unexpected
        xor a
        ld (rst_armed),a
        ld a,(rst_count)
        inc a
        ld (rst_count),a
        push hl
        ldhl sp,#4
        ld a,l
        ld (rst_sp),a
        ld a,h
        ld (rst_sp+1),a
        ld a,(hl+)
        ld (rst_ret),a
        ld a,(hl)
        ld (rst_ret+1),a
        pop hl
        pop af
        ret

rst_unexpected:
        call note_failure
        PRINT ^/"bad unexpected rst "/
        ld a,(rst_last)
        call print_hex8
        call print_newline
        jp test_finish

; A = interrupt number; the interrupted code's AF and HL are on the stack. Logs the number and B,
; then calls the handler slot (which may clobber A, F, D, E, H, L but must keep B and C).
irq_common:
        push de
        ld e,a
        ld a,(irq_count)
        cp #IRQ_LOG_MAX
        jr nc,1$
        add a,#<irq_log_vec
        ld l,a
        ld h,#>irq_log_vec
        ld (hl),e
        add a,#(irq_log_b - irq_log_vec)
        ld l,a
        ld (hl),b
1$:     ld a,(irq_count)
        inc a
        jr z,2$
        ld (irq_count),a
2$:     ld a,e
        add a,a
        add a,#<irq_handlers
        ld l,a
        ld h,#>irq_handlers
        ld a,(hl+)
        ld h,(hl)
        ld l,a
        or h
        call nz,jp_hl
        pop de
        pop hl
        pop af
        reti
