; Deep recursion: rec_a and rec_b call each other 1500 rounds deep (3000 nested calls, 6000
; bytes of stack), entered through rec_c at 4000. Translated, these calls chain from routine to
; routine, so the host stack must stay flat however deep the game's own calls go; the checks here
; make sure that every call ran and returned.

        .include "gb.inc"

ROUNDS = 1500

        .area _CODE

test_name::
        .asciz "recursion"

test_main::
        ld bc,#ROUNDS
        ld de,#0
        call rec_c
        ld h,d
        ld l,e
        EXPECT_HL ROUNDS, "calls-made"
        ld h,b
        ld l,c
        EXPECT_HL 0, "rounds-left"
        ; start calls test_main with SP at STACK_TOP, so it runs with SP two bytes below.
        ld hl,#0
        add hl,sp
        EXPECT_HL STACK_TOP-2, "stack-pointer"
        ret

; One round: BC counts down, DE counts the rounds made.
rec_a:  ld a,b
        or c
        ret z
        dec bc
        inc de
        call rec_b
        ret

rec_b:  call rec_a
        ret

        .area _BANK1 (ABS)
        .org 0x4000

rec_c:  call rec_a
        ret
