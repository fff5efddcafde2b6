// Stand-in for a unit that is not built yet; it goes when the unit lands.

#include <cstdlib>

#include "audio/audio.h"
#include "context.h"

// Audio unit: always off.
struct GBAPU {
    uint8_t registers[192];
};
GBAPU* gb_audio_create() {
    return static_cast<GBAPU*>(std::calloc(1, sizeof(GBAPU)));
}
void gb_audio_destroy(GBAPU* apu) {
    std::free(apu);
}
void gb_audio_reset(GBAPU*) {}
uint8_t gb_audio_read(GBContext*, uint16_t) {
    return 0xFF;
}
void gb_audio_write(GBContext*, uint16_t, uint8_t) {}
uint8_t gb_audio_read_pcm12(GBAPU*) {
    return 0;
}
uint8_t gb_audio_read_pcm34(GBAPU*) {
    return 0;
}
uint32_t gb_audio_cycles_until_sample(GBAPU*) {
    return 0xFFFFFFFF;
}
void gb_audio_step_timed(GBContext*, uint16_t, uint32_t, bool, uint8_t) {}
void audio_stats_init() {}
