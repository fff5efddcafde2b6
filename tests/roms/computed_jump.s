; Code reached through a jump whose target is built a byte at a time: no analysis of the image
; finds it, a recorded run does (the translation tool's --entries).

        .include "gb.inc"

        .area _CODE

test_name::
        .asciz "computed_jump"

test_main::
        ld h,#>computed
        ld l,#<computed
        jp (hl)

; Returns for test_main.
computed:
        ld a,#0x5A
        ld (TEST_RAM),a
        ret
