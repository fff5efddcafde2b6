// Inside the sound bank: what the music sequencer (sound.c) and the effects (sfx.c) share.
#pragma once
#include <stdint.h>

// The five registers NRx0-NRx4 of channel 0-3 (NR20 and NR40 do not exist; writes are harmless).
volatile uint8_t* channel_regs(uint8_t channel);
void channel_silence(uint8_t channel);

// Effects own their channel until they end; the music keeps time but stays quiet there.
uint8_t sfx_owns(uint8_t channel);
void sfx_start(uint8_t sfx);
void sfx_step_all(void);
void sfx_stop_all(void);
