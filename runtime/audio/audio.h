// The audio processing unit: its record is opaque to the core.
#pragma once

#include <cstdint>

struct GBAPU;
struct GBContext;

GBAPU* gb_audio_create();
void gb_audio_destroy(GBAPU* apu);
void gb_audio_reset(GBAPU* apu);
uint8_t gb_audio_read(GBContext* ctx, uint16_t address);
void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value);
uint8_t gb_audio_read_pcm12(GBAPU* apu);
uint8_t gb_audio_read_pcm34(GBAPU* apu);
// System cycles until the next sample is due; 0xFFFFFFFF while the unit is off.
uint32_t gb_audio_cycles_until_sample(GBAPU* apu);
void gb_audio_step_timed(GBContext* ctx, uint16_t start_div, uint32_t cpu_cycles, bool double_speed,
                         uint8_t remainder);
void audio_stats_init();
