; The OAM-DMA routine, copied to high RAM at start-up and called from the VBlank handler: it
; starts the transfer from page C0 and waits the 160 microseconds it takes. Its image sits at a
; fixed ROM address (0070) so that the translation's description can name it.
        .include "hw.inc"
        .module hram_dma

        .area _DMA_IMAGE (ABS)
        .org 0x0070
_oam_dma_image::
        ld a,#0xC0
        ldh (rDMA),a
        ld a,#0x28
1$:     dec a
        jr nz,1$
        ret
_oam_dma_image_end::

        .area _CODE
; Copies the shadow OAM at once, for a screen just drawn with the LCD off. A already holds the
; page, so this enters the routine past its first instruction: at FF81 its operand byte C0 reads
; as RET NZ, which Z (set by the compare) lets fall through to the transfer.
_oam_dma_now::
        ld a,#0xC0
        cp a,#0xC0
        jp HRAM_DMA + 1

_hram_dma_install::
        ld hl,#HRAM_DMA
        ld de,#_oam_dma_image
        ld c,#(_oam_dma_image_end - _oam_dma_image)
1$:     ld a,(de)
        inc de
        ld (hl+),a
        dec c
        jr nz,1$
        ret
