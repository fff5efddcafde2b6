; Code of switchable banks (MBC1, 64 KiB): banks 1 and 2 hold the same code at the same addresses,
; each loading its own bank number, so every check sees which bank's code ran.
;
; - High-RAM code that goes on into 4000-7FFF runs the bank mapped at that moment. FF81 is
;   reached only from bank 1 (JP FF81 at 4000), and FF85 only from bank 1 too (after JP C,4200,
;   so 4200 belongs to the same code); both are then called from bank 0 with bank 2 mapped.
; - A PUSH and a CALL with SP in ROM write the bank register (2000-3FFF): the instruction after
;   the PUSH, and the CALL's target, are those of the bank the write selected.

        .include "gb.inc"

HRAM_SRC = 0x3F00       ; the bytes copied to FF80
BANK_SELECT = 0x2000

        .area _CODE

test_name::
        .asciz "banked_code"

test_main::
        ld hl,#HRAM_SRC
        ld de,#0xFF80
        ld bc,#HRAM_END - HRAM_SRC
        call memcpy_small
        call t_direct
        call t_hram_jump
        call t_hram_call
        call t_push
        call t_call
        ret

; Maps bank A at 4000.
map_bank:
        ld (BANK_SELECT),a
        ret

; Each bank's own code, called from bank 0.
t_direct:
        ld a,#1
        call map_bank
        call 0x4100
        EXPECT_R c, 1, "direct-bank1"
        ld a,#2
        call map_bank
        call 0x4100
        EXPECT_R c, 2, "direct-bank2"
        call 0x4200
        EXPECT_R d, 2, "direct-call-bank2"
        ret

; FF81: LD B,A; JP 4100.
t_hram_jump:
        ld a,#1
        call map_bank
        ld c,#0
        ld a,#0x33
        call 0x4000
        EXPECT_R c, 1, "hram-jump-bank1"
        EXPECT_R b, 0x33, "hram-jump-entry1"
        ld a,#2
        call map_bank
        ld c,#0
        ld a,#0x44
        call 0xFF81
        EXPECT_R c, 2, "hram-jump-bank2"
        EXPECT_R b, 0x44, "hram-jump-entry2"
        ret

; FF85: CALL 4200; RET.
t_hram_call:
        ld a,#1
        call map_bank
        ld d,#0
        and a
        call 0x4020
        EXPECT_R d, 1, "hram-call-bank1"
        ld a,#2
        call map_bank
        ld d,#0
        call 0xFF85
        EXPECT_R d, 2, "hram-call-bank2"
        ret

; Bank 1's code at 4230 sets SP to 3002 and pushes 0202: the writes select bank 2.
t_push:
        SAVE_SP
        ld a,#1
        call map_bank
        ld bc,#0x0202
        ld e,#0
        jp 0x4230
push_back:
        RESTORE_SP
        EXPECT_R e, 2, "push-sp-in-rom"
        ret

; Bank 1's code at 425C sets SP to 3002 and calls 4280 from 425F: the return address 4262 selects
; bank 2 through either of its bytes.
t_call:
        SAVE_SP
        ld a,#1
        call map_bank
        ld e,#0
        jp 0x425C
call_back:
        RESTORE_SP
        EXPECT_R e, 2, "call-sp-in-rom"
        ret

        .area _HRAM_SOURCE (ABS)
        .org HRAM_SRC
        ld b,#0x47              ; FF80; entered at FF81, the 47 is LD B,A
        jp 0x4100               ; FF82
        call 0x4200             ; FF85
        ret                     ; FF88
HRAM_END:

; Bank 1 alone reaches the high-RAM code: FF81 and FF85 are held by its code only.
        .area _BANK1_HRAM (ABS)
        .org 0x4000
        jp 0xFF81
        .org 0x4020
        jp c,0x4200
        jp 0xFF85

; The code of bank n, assembled at base (its place in the image).
        .macro BANK_CODE base, n
        .org base + 0x0100
        ld c,#n
        ret
        .org base + 0x0200
        ld d,#n
        ret
        .org base + 0x0230
        ld sp,#0x3002
        push bc
        ld e,#n
        jp push_back
        .org base + 0x025C
        ld sp,#0x3002
        call 0x4280
        .org base + 0x0280
        ld e,#n
        jp call_back
        .endm

        .area _BANK1 (ABS)
        BANK_CODE 0x4000, 1

        .area _BANK2 (ABS)
        BANK_CODE 0x8000, 2
