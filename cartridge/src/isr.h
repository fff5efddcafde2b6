// What the interrupt handlers (isr.s) share with the C code.
#pragma once
#include <stdint.h>

#define RASTER_NONE 0
#define RASTER_SPLIT 1 // at LYC: objects off and status_bgp, for the status bar
#define RASTER_WAVE 2  // at LYC and every 4 lines after: SCX from a wave, for the title's water
#define RASTER_PROBE 3 // the self-test counts LYC interrupts

extern volatile uint16_t frame_count;
extern volatile uint8_t raster_mode;
extern volatile uint8_t status_bgp;
extern volatile uint8_t wave_phase;
extern volatile uint8_t raster_hits;
extern volatile uint8_t raster_ly;
extern volatile uint8_t joy_irq_count;
extern volatile uint8_t joy_entropy;

// HALTs until the next VBlank handler has run.
void wait_vblank(void);
