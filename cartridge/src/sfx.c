// Sound effects: short scripts of register writes, one channel each, stepped by the timer tick.
#pragma codeseg CODE_9
#pragma constseg CODE_9
#include "hw.h"
#include "sound.h"
#include "sound_engine.h"

// Channel periods for square channels and for the wave channel.
#define SQ(hz) (2048 - 131072L / (hz))
// 65536 does not fit a 16-bit int, hence the L. The division truncates: WV(523) is 2048 - 125 =
// 1923, or 0x783, which LO and HI split into 0x83 and 0x87.
#define WV(hz) (2048 - 65536L / (hz))
#define LO(p) ((uint8_t)(p))
#define HI(p) ((uint8_t)(0x80 | ((p) >> 8)))

typedef struct {
    uint8_t ticks; // 0 ends the effect
    uint8_t r0, r1, r2, r3, r4;
} SfxStep;

#define SQ_STEP(t, sweep, duty, env, hz)                                                           \
    { t, sweep, duty, env, LO(SQ(hz)), HI(SQ(hz)) }

static const SfxStep light[] = {SQ_STEP(4, 0x00, 0x80, 0xC1, 1047),
                                SQ_STEP(4, 0x00, 0x80, 0xC1, 1319),
                                SQ_STEP(4, 0x00, 0x80, 0xC1, 1568),
                                SQ_STEP(14, 0x15, 0x80, 0xF3, 2093),
                                {0}};
static const SfxStep hurt[] = {
    {10, 0, 0x00, 0xF2, 0x44, 0x80}, {8, 0, 0x00, 0x93, 0x56, 0x80}, {0}};
static const SfxStep berry[] = {
    SQ_STEP(5, 0, 0x40, 0xB1, 784), SQ_STEP(8, 0, 0x40, 0xB2, 1047), {0}};
static const SfxStep start[] = {{4, 0x80, 0, 0x20, LO(WV(523)), HI(WV(523))},
                                {4, 0x80, 0, 0x20, LO(WV(659)), HI(WV(659))},
                                {4, 0x80, 0, 0x20, LO(WV(784)), HI(WV(784))},
                                {10, 0x80, 0, 0x20, LO(WV(1047)), HI(WV(1047))},
                                {0}};
static const SfxStep pause[] = {
    SQ_STEP(4, 0, 0x80, 0x91, 880), SQ_STEP(6, 0, 0x80, 0x91, 659), {0}};
static const SfxStep beacon[] = {
    SQ_STEP(30, 0x27, 0xC0, 0xF4, 262), SQ_STEP(24, 0x00, 0x80, 0xA5, 784), {0}};
static const SfxStep hop[] = {{4, 0, 0x30, 0x41, 0x23, 0xC0}, {0}};
static const SfxStep denied[] = {
    SQ_STEP(6, 0, 0x80, 0xA1, 330), SQ_STEP(10, 0, 0x80, 0xA2, 262), {0}};

static const SfxStep* const scripts[SFX_COUNT] = {
    [SFX_LIGHT] = light, [SFX_HURT] = hurt,     [SFX_BERRY] = berry, [SFX_START] = start,
    [SFX_PAUSE] = pause, [SFX_BEACON] = beacon, [SFX_HOP] = hop,     [SFX_DENIED] = denied};
// Effects on the same channel replace each other: light and beacon on 0, berry, pause and denied
// on 1, hurt and hop on 3.
static const uint8_t channels[SFX_COUNT] = {
    [SFX_LIGHT] = 0, [SFX_HURT] = 3,   [SFX_BERRY] = 1, [SFX_START] = 2,
    [SFX_PAUSE] = 1, [SFX_BEACON] = 0, [SFX_HOP] = 3,   [SFX_DENIED] = 1};

// The next step to write, one past the step now sounding; null while the channel is free for the
// music.
static const SfxStep* playing[4];
static uint8_t wait[4];

uint8_t sfx_owns(uint8_t channel) {
    return playing[channel] != 0;
}

// With wait at 0, the first step is written by sfx_step_all in the same sound_tick. If one tick
// takes two requests for a channel, the higher effect number wins, because take_requests starts
// them in ascending order.
void sfx_start(uint8_t sfx) {
    uint8_t c = channels[sfx];
    playing[c] = scripts[sfx];
    wait[c] = 0;
}

void sfx_stop_all(void) {
    uint8_t c;
    for (c = 0; c < 4; c++)
        playing[c] = 0;
}

static void write_step(uint8_t channel, const SfxStep* s) {
    volatile uint8_t* r = channel_regs(channel);
    r[0] = s->r0;
    r[1] = s->r1;
    r[2] = s->r2;
    r[3] = s->r3;
    // NRx4 goes last: its bit 7 restarts the channel, which must find the other values in place.
    r[4] = s->r4;
}

static void sfx_tick(uint8_t channel) {
    const SfxStep* s = playing[channel];
    // A step of 4 ticks written at tick n leaves wait at 3, 2 and 1 on the next three ticks and
    // gives way at n + 4.
    if (wait[channel] && --wait[channel]) return;
    // The closing {0} is reached once the last step has had its full time. The channel then stays
    // quiet until the music's next note.
    if (!s->ticks) {
        playing[channel] = 0;
        channel_silence(channel);
        if (channel == 0) rNR10 = 0; // no sweep left over for the music
        return;
    }
    write_step(channel, s);
    wait[channel] = s->ticks;
    playing[channel] = s + 1;
}

void sfx_step_all(void) {
    uint8_t c;
    for (c = 0; c < 4; c++)
        if (playing[c]) sfx_tick(c);
}
