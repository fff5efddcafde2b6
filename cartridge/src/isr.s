; Interrupt handlers and the VBlank wait. VBlank and STAT never switch ROM banks, so the timer
; handler may let them in while the music runs in its own bank.
        .include "hw.inc"
        .module isr
        .globl _cur_bank, _sound_tick, _vq_flush
        .globl _vblank_isr, _stat_isr, _timer_isr, _joypad_isr, _wait_vblank

RASTER_SPLIT = 1
RASTER_WAVE  = 2
RASTER_PROBE = 3

        .area _DATA
_frame_count::  .ds 2
_vblank_flag::  .ds 1
_raster_mode::  .ds 1           ; 0 none, 1 status-bar split, 2 title wave, 3 self-test probe
_status_bgp::   .ds 1           ; palette below the split
_wave_phase::   .ds 1
_raster_hits::  .ds 1           ; probe: STAT interrupts taken
_raster_ly::    .ds 1           ; probe: LY seen by the last one
_joy_irq_count:: .ds 1
_joy_entropy::  .ds 1

        .area _CODE

_vblank_isr:
        push af
        push bc
        push de
        push hl
        call HRAM_DMA
        call WRAM_REGS
        call _vq_flush
        ld hl,#_frame_count
        inc (hl)
        jr nz,1$
        inc hl
        inc (hl)
1$:     ld a,#1
        ld (_vblank_flag),a
        pop hl
        pop de
        pop bc
        pop af
        reti

; LY=LYC: the status-bar split hides objects and restores the palette under the playfield; the
; title wave shifts each band of lines sideways.
_stat_isr:
        push af
        push hl
        ld a,(_raster_mode)
        cp #RASTER_SPLIT
        jr z,split
        cp #RASTER_WAVE
        jr z,wave
        cp #RASTER_PROBE
        jr z,probe
stat_done:
        pop hl
        pop af
        reti

split:
        call wait_hblank
        ldh a,(rLCDC)
        res 1,a
        ldh (rLCDC),a
        ld a,(_status_bgp)
        ldh (rBGP),a
        jr stat_done

wave:
        call wait_hblank
        ldh a,(rLY)
        rrca
        rrca
        ld hl,#_wave_phase
        add a,(hl)
        and #0x0F
        ld hl,#wave_table
        add a,l
        ld l,a
        jr nc,1$
        inc h
1$:     ld a,(hl)
        ldh (rSCX),a
        ldh a,(rLYC)
        add a,#4
        cp #144
        jr c,2$
        ld a,#0xFF              ; no more bands this frame; VBlank sets the first again
2$:     ldh (rLYC),a
        jr stat_done

probe:
        ldh a,(rLY)
        ld (_raster_ly),a
        ld hl,#_raster_hits
        inc (hl)
        jr stat_done

wait_hblank:
        ldh a,(rSTAT)
        and #3
        jr nz,wait_hblank
        ret

wave_table:
        .db 0,1,2,2,3,2,2,1,0,0xFF,0xFE,0xFE,0xFD,0xFE,0xFE,0xFF

; The music's tempo: the timer ticks at the rate the current song set in TMA.
_timer_isr:
        push af
        push bc
        push de
        push hl
        ei
        ld a,(_cur_bank)
        push af
        ld a,#SOUND_BANK
        ld (_cur_bank),a
        ld (MBC_ROM_BANK),a
        call _sound_tick
        pop af
        ld (_cur_bank),a
        ld (MBC_ROM_BANK),a
        pop hl
        pop de
        pop bc
        pop af
        reti

; A key went down: count it and keep the divider as a seed for the random numbers.
_joypad_isr:
        push af
        push hl
        ld hl,#_joy_irq_count
        inc (hl)
        ldh a,(rDIV)
        ld hl,#_joy_entropy
        xor a,(hl)
        ld (hl),a
        pop hl
        pop af
        reti

; HALTs until the VBlank handler has run, then clears its flag; returns with interrupts on.
; The flag is tested with interrupts off: a handler run between the test and the HALT would
; leave it asleep until some later interrupt. With IME off the HALT still ends as soon as one is
; pending, and the EI lets it in.
_wait_vblank:
        di
        ld a,(_vblank_flag)
        or a
        jr nz,1$
        halt
        nop                     ; runs twice when an interrupt was already pending at the HALT
        ei
        nop                     ; the pending interrupt is taken here
        jr _wait_vblank
1$:     xor a
        ld (_vblank_flag),a
        ei
        ret
