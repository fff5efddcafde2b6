// The music sequencer, run by the timer interrupt (isr.s) once per tick. Each channel reads its
// stream (tools/tune2asm.cpp writes them): notes and rests with their length in ticks,
// instrument changes, a loop point and the jump back to it, or the end.
#pragma codeseg CODE_9
#pragma constseg CODE_9
#include "hw.h"
#include "banks.h"
#include "sound.h"
#include "sound_engine.h"
#include "music.h"

#define OP_DRUM 0x48
#define OP_REST 0x60
#define OP_INSTR 0x80
#define OP_LOOP 0x81
#define OP_JUMP 0x82
#define OP_END 0x83

typedef struct {
    const uint8_t* pos;
    const uint8_t* loop;
    uint8_t wait;
    uint8_t instr;
} Voice;

static Voice voices[4];
static uint8_t loaded_wave;

static const uint8_t* const songs[SONG_COUNT] = {song_title, song_day, song_night, song_win,
                                                 song_over};

// Square instruments: duty (NRx1), envelope (NRx2), sweep (NR10). Wave instruments: the wave
// and the output level (NR32) in the envelope column.
static const uint8_t instr_duty[INSTR_COUNT] = {
    [INSTR_LEAD] = 0x80, [INSTR_SOFT] = 0x40, [INSTR_PLUCK] = 0x00, [INSTR_BELL] = 0x80};
static const uint8_t instr_env[INSTR_COUNT] = {
    [INSTR_LEAD] = 0xA3, [INSTR_SOFT] = 0x65, [INSTR_PLUCK] = 0xB1,
    [INSTR_BELL] = 0xC4, [INSTR_BASS] = 0x20, [INSTR_HOLLOW] = 0x40};
static const uint8_t instr_sweep[INSTR_COUNT] = {[INSTR_BELL] = 0x00};
static const uint8_t instr_wave[INSTR_COUNT] = {[INSTR_BASS] = 1, [INSTR_HOLLOW] = 2};

static const uint8_t waves[2][16] = {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC,
                                      0xBA, 0x98, 0x76, 0x54, 0x32, 0x10},
                                     {0x8A, 0xCD, 0xEE, 0xFF, 0xFF, 0xEE, 0xDC, 0xA8, 0x75, 0x32,
                                      0x11, 0x00, 0x00, 0x11, 0x23, 0x57}};

// Drums on the noise channel: kick, snare, closed hat, open hat (NR41-NR44).
static const uint8_t drum_regs[4][4] = {{0x00, 0xB1, 0x6C, 0x80},
                                        {0x00, 0xA2, 0x52, 0x80},
                                        {0x38, 0x71, 0x10, 0xC0},
                                        {0x20, 0x82, 0x11, 0xC0}};

volatile uint8_t* channel_regs(uint8_t channel) {
    static volatile uint8_t* const bases[4] = {(volatile uint8_t*)0xFF10, (volatile uint8_t*)0xFF15,
                                               (volatile uint8_t*)0xFF1A,
                                               (volatile uint8_t*)0xFF1F};
    return bases[channel];
}

void channel_silence(uint8_t channel) {
    if (channel == 2)
        rNR30 = 0;
    else
        channel_regs(channel)[2] = 0;
}

static void load_wave(uint8_t wave) {
    uint8_t i;
    rNR30 = 0;
    for (i = 0; i < 16; i++)
        WAVE_RAM[i] = waves[wave - 1][i];
    loaded_wave = wave;
}

static void play_tone(uint8_t channel, uint8_t instr, uint8_t pitch) {
    volatile uint8_t* r = channel_regs(channel);
    uint16_t period;
    if (channel == 2) {
        if (instr_wave[instr] != loaded_wave) load_wave(instr_wave[instr]);
        period = note_periods[pitch < 60 ? pitch + 12 : pitch]; // the wave sounds an octave low
        rNR30 = 0x80;
        r[1] = 0;
    } else {
        period = note_periods[pitch];
        r[0] = instr_sweep[instr];
        r[1] = instr_duty[instr];
    }
    r[2] = instr_env[instr];
    r[3] = (uint8_t)period;
    r[4] = (uint8_t)(0x80 | (period >> 8));
}

static void play_drum(uint8_t drum) {
    const uint8_t* d = drum_regs[drum & 3];
    rNR41 = d[0];
    rNR42 = d[1];
    rNR43 = d[2];
    rNR44 = d[3];
}

// Runs channel events until one takes time; a stream that jumps back without a note in between
// stops instead of spinning.
static void voice_next(uint8_t channel) {
    Voice* v = &voices[channel];
    uint8_t jumps = 0;
    for (;;) {
        uint8_t op = *v->pos++;
        if (op < OP_REST) {
            v->wait = *v->pos++;
            if (sfx_owns(channel)) return;
            if (op >= OP_DRUM)
                play_drum(op - OP_DRUM);
            else
                play_tone(channel, v->instr, op);
            return;
        }
        if (op == OP_REST) {
            v->wait = *v->pos++;
            if (!sfx_owns(channel)) channel_silence(channel);
            return;
        }
        if (op == OP_INSTR)
            v->instr = *v->pos++;
        else if (op == OP_LOOP)
            v->loop = v->pos;
        else if (op == OP_JUMP && v->loop && ++jumps < 2)
            v->pos = v->loop;
        else {
            v->pos = 0;
            if (!sfx_owns(channel)) channel_silence(channel);
            return;
        }
    }
}

static void voice_tick(uint8_t channel) {
    Voice* v = &voices[channel];
    if (!v->pos) return;
    if (v->wait && --v->wait) return;
    voice_next(channel);
}

static void start_song(uint8_t song) {
    const uint8_t* header;
    uint8_t c;
    for (c = 0; c < 4; c++) {
        voices[c].pos = 0;
        if (!sfx_owns(c)) channel_silence(c);
    }
    if (song >= SONG_COUNT) return;
    header = songs[song];
    rTMA = header[0];
    for (c = 0; c < 4; c++) {
        voices[c].pos = (const uint8_t*)(header[1 + 2 * c] | (uint16_t)header[2 + 2 * c] << 8);
        voices[c].loop = 0;
        voices[c].wait = 0;
        voices[c].instr = c == 2 ? INSTR_BASS : INSTR_LEAD;
    }
}

static void take_requests(void) {
    uint8_t i;
    if (music_request) {
        start_song(music_request - 1);
        music_request = 0;
    }
    for (i = 0; i < SFX_COUNT; i++)
        if (sfx_request[i]) {
            sfx_request[i] = 0;
            sfx_start(i);
        }
}

void sound_tick(void) {
    uint8_t c;
    sound_ticks++;
    take_requests();
    for (c = 0; c < 4; c++)
        voice_tick(c);
    sfx_step_all();
}

void sound_init_b(void) {
    rNR52 = 0x80;
    rNR50 = 0x77;
    rNR51 = 0xFF;
    loaded_wave = 0;
    sfx_stop_all();
    start_song(SONG_STOP);
    rTMA = 0xC0;
    rTAC = 0x04; // 4096 Hz: with TMA 0xC0 the engine ticks 64 times a second
}

// Walks one channel stream as the sequencer would; true when it is well-formed.
static uint8_t stream_ok(const uint8_t* p) {
    uint16_t budget = 4096;
    uint8_t looped = 0;
    if (!p) return 1;
    while (budget--) {
        uint8_t op = *p++;
        if (op < OP_DRUM + 4 || op == OP_REST) {
            if (!*p++) return 0; // every note, drum and rest takes time
        } else if (op == OP_INSTR) {
            if (*p++ >= INSTR_COUNT) return 0;
        } else if (op == OP_LOOP)
            looped = 1;
        else if (op == OP_JUMP)
            return looped;
        else if (op == OP_END)
            return 1;
        else
            return 0;
    }
    return 0;
}

uint8_t sound_check_songs_b(void) {
    uint8_t bad = 0, s, c;
    for (s = 0; s < SONG_COUNT; s++) {
        const uint8_t* h = songs[s];
        if (h[0] < 0x80) bad++;
        for (c = 0; c < 4; c++)
            if (!stream_ok((const uint8_t*)(h[1 + 2 * c] | (uint16_t)h[2 + 2 * c] << 8))) bad++;
    }
    return bad;
}

uint8_t probe_sound_b(void) {
    return BANK_SOUND;
}
