; Cartridge header, restart and interrupt vectors, start-up, and the order of the linker areas.
        .include "hw.inc"
        .module crt0
        .globl _main, _crash_report
        .globl _vblank_isr, _stat_isr, _timer_isr, _joypad_isr
        .globl _hram_dma_install, _wram_regs_install
        .globl s__INITIALIZER, l__INITIALIZER, s__INITIALIZED

        .area _HEADER (ABS)

; No code of ours uses RST: reaching one means the program ran into filler bytes.
        .macro TRAP n
        .org n
        jp crash
        .endm
        TRAP 0x00
        TRAP 0x08
        TRAP 0x10
        TRAP 0x18
        TRAP 0x20
        TRAP 0x28
        TRAP 0x30
        TRAP 0x38

        .org 0x40
        jp _vblank_isr
        .org 0x48
        jp _stat_isr
        .org 0x50
        jp _timer_isr
        .org 0x58
        reti                    ; the serial port is polled
        .org 0x60
        jp _joypad_isr

        .org 0x100
        nop
        jp start
; 0x104-0x14F: logo, title, header fields and checksums, written by makebin.
        .rept 0x4C
        .db 0
        .endm

; Fixed code first, then data that start-up copies, then work RAM.
        .area _CODE
        .area _HOME
        .area _INITIALIZER
        .area _GSINIT
        .area _GSFINAL
        .area _DATA
        .area _INITIALIZED
        .area _BSEG
        .area _BSS
        .area _HEAP

        .area _GSINIT
gsinit:
        .area _GSFINAL
        ret

        .area _CODE
start:
        di
        ld sp,#STACK_TOP
        ldh a,(rLCDC)           ; the LCD may only go off during VBlank
        bit 7,a
        jr z,2$
1$:     ldh a,(rLY)
        cp #144
        jr c,1$
        xor a
        ldh (rLCDC),a
2$:     xor a
        ldh (rIE),a
        ldh (rIF),a
        ldh (rTAC),a
        ld hl,#0xC000           ; all work RAM, the stack's page included, so no call yet
        ld bc,#0x2000
3$:     xor a
        ld (hl+),a
        dec bc
        ld a,b
        or c
        jr nz,3$
        ld hl,#0xFF80
        ld bc,#0x007F
        call clear_block
        call copy_initialized
        call gsinit
        call _hram_dma_install
        call _wram_regs_install
        jp _main

; Zeroes BC bytes from HL.
clear_block:
        xor a
        ld (hl+),a
        dec bc
        ld a,b
        or c
        jr nz,clear_block
        ret

; Copies the initial values of C variables into work RAM.
copy_initialized:
        ld de,#s__INITIALIZER
        ld hl,#s__INITIALIZED
        ld bc,#l__INITIALIZER
1$:     ld a,b
        or c
        ret z
        ld a,(de)
        inc de
        ld (hl+),a
        dec bc
        jr 1$

crash:
        di
        ld sp,#STACK_TOP
        call _crash_report
1$:     halt
        nop
        jr 1$
