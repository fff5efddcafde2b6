; The register routine: copied to work RAM at start-up and run by the VBlank handler every frame.
; The game changes scrolling, window, palettes, LYC and LCDC by patching its immediate operands
; (see wram_regs.h), so all of them change together between two frames.
        .include "hw.inc"
        .module wram_regs

        .area _CODE
wram_regs_image:
        ld a,#0                 ; operand at +1: SCX
        ldh (rSCX),a
        ld a,#0                 ; +5: SCY
        ldh (rSCY),a
        ld a,#7                 ; +9: WX
        ldh (rWX),a
        ld a,#144               ; +13: WY
        ldh (rWY),a
        ld a,#0xE4              ; +17: BGP
        ldh (rBGP),a
        ld a,#0xE4              ; +21: OBP0
        ldh (rOBP0),a
        ld a,#0xD0              ; +25: OBP1
        ldh (rOBP1),a
        ld a,#0xFF              ; +29: LYC
        ldh (rLYC),a
        ld a,#0                 ; +33: LCDC
        ldh (rLCDC),a
        ret
wram_regs_image_end:

_wram_regs_install::
        ld hl,#WRAM_REGS
        ld de,#wram_regs_image
        ld c,#(wram_regs_image_end - wram_regs_image)
1$:     ld a,(de)
        inc de
        ld (hl+),a
        dec c
        jr nz,1$
        ret

; For the self-test: the routine as installed.
_wram_regs_image::
        .dw wram_regs_image
_wram_regs_size::
        .db wram_regs_image_end - wram_regs_image
