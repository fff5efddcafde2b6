; Jump tables the translation must find from the image alone: a JP (HL) table (an index scaled
; and added to the table base, the two bytes loaded into HL) and an RST whose handler pops its
; return address and jumps through the table after the RST. Every handler is reached only
; through a table. Its translation lists no entries, and every instruction must run translated.
;
; A program of its own (the shared runtime owns every RST vector): it reports like the others,
; its name and then "Passed" or "Failed" on the serial port.

rSB = 0x01
rSC = 0x02
rIE = 0xFF
SUM = 0xC000            ; what the handlers add up (2 bytes)
CASES = 3
EXPECTED = 0x0111 + 0x0222 + 0x0444 + 0x1000 + 0x2000 + 0x4000

        .area _HEADER (ABS)

; RST 28: A indexes the table of words that follows the RST.
        .org 0x28
        add a,a
        pop hl
        jp jump_through_table

        .org 0x100
        nop
        jp start
        .rept 0x4C
        .db 0
        .endm

        .area _CODE

; Jumps to the word at HL + A.
jump_through_table:
        ld e,a
        ld d,#0
        add hl,de
        ld a,(hl+)
        ld h,(hl)
        ld l,a
        jp (hl)

start:
        di
        ld sp,#0xE000
        xor a
        ldh (rIE),a
        ld (SUM),a
        ld (SUM+1),a
        ld hl,#name
        call print
        ld b,#0
1$:     ld a,b
        push bc
        call through_hl
        pop bc
        ld a,b
        push bc
        call through_rst
        pop bc
        inc b
        ld a,b
        cp #CASES
        jr nz,1$
        ld a,(SUM)
        cp #<EXPECTED
        jr nz,2$
        ld a,(SUM+1)
        cp #>EXPECTED
        jr nz,2$
        ld hl,#passed
        jr 3$
2$:     ld hl,#failed
3$:     call print
4$:     halt
        nop
        jr 4$

; Case A (0-2) through a JP (HL) table.
through_hl:
        ld hl,#hl_table
        add a,a
        jp jump_through_table

; Case A (0-2) through the RST table; the handler returns to through_rst's caller.
through_rst:
        rst 0x28
        .dw rst_case_0, rst_case_1, rst_case_2

hl_table:
        .dw hl_case_0, hl_case_1, hl_case_2

hl_case_0:
        ld de,#0x0111
        jr add_sum
hl_case_1:
        ld de,#0x0222
        jr add_sum
hl_case_2:
        ld de,#0x0444
        jr add_sum
rst_case_0:
        ld de,#0x1000
        jr add_sum
rst_case_1:
        ld de,#0x2000
        jr add_sum
rst_case_2:
        ld de,#0x4000
        ; falls through

; SUM += DE.
add_sum:
        ld hl,#SUM
        ld a,(hl)
        add a,e
        ld (hl+),a
        ld a,(hl)
        adc a,d
        ld (hl),a
        ret

; Sends the NUL-terminated text at HL on the serial port.
print:
        ld a,(hl+)
        or a
        ret z
        ldh (rSB),a
        ld a,#0x81
        ldh (rSC),a
        ld c,#0
1$:     ldh a,(rSC)
        bit 7,a
        jr z,print
        dec c
        jr nz,1$
        jr print

name:   .asciz "jump_tables\n"
passed: .asciz "Passed\n"
failed: .asciz "Failed\n"
