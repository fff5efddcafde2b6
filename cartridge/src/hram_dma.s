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
; During the transfer the CPU reaches high RAM only: an interrupt taken then would fetch its
; handler from ROM and push onto a stack it cannot write. No handler changes IE, so clearing it
; holds every interrupt back for the copy whatever IME the caller has; they are taken after.
_oam_dma_now::
        ldh a,(rIE)
        push af
        xor a
        ldh (rIE),a
        ld a,#0xC0
        cp a,#0xC0
        call HRAM_DMA + 1
        pop af
        ldh (rIE),a
        ret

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
