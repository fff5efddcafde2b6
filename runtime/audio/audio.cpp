/*
 * Handles the register side of the Game Boy sound unit, keeping all channel, mixer and register
 * state in one GBAPU. A write passes the wave RAM and power checks and is then routed by address
 * to its channel, where bit 7 of the channel's last register triggers it. Reads return the stored
 * registers with the unreadable bits set, while channel status comes from the live enabled flags.
 * Save states are raw copies of the struct, so every loaded one is range checked before it
 * replaces the running state.
 */
#include "audio/audio.h"

#include <cstdlib>
#include <cstring>

#include "context.h"

// The row is the top two bits of nr11 or nr21 and the column is the duty position, 0 to 7. A 1
// lets the channel's volume through.
const uint8_t DUTY_CYCLES[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};

// The largest entry, 112, is also built into LONGEST_NOISE_PERIOD, so the two must change
// together.
const uint32_t NOISE_DIVISORS[8] = {8, 16, 32, 48, 64, 80, 96, 112};

namespace {

// A change in the size of GBAPU makes previously saved states fail the size check.
constexpr size_t APU_STATE_SIZE = sizeof(GBAPU);
// Power-off clears everything declared before nr52, so the field order in GBAPU decides what
// survives.
constexpr size_t POWER_CLEARED_BYTES = offsetof(GBAPU, nr52);
constexpr uint32_t SAMPLE_POINT = 0x400000;
constexpr int32_t FILTER_INPUT_LIMIT = 8 * 60 * 64;
constexpr int32_t FILTER_OUTPUT_LIMIT = 1 << 24;
constexpr uint32_t LONGEST_NOISE_PERIOD = 112u << 15;

// True when any of the upper five bits is set, meaning a starting volume above 0 or an upward
// envelope.
inline bool ch1_dac_on(const GBAPU* apu) {
    return apu->nr12 >= 8;
}

// A period of 0 loads the timer with 8, so a triggered envelope timer starts between 1 and 8.
inline uint8_t envelope_period_or_8(uint8_t nrx2) {
    return (nrx2 & 7) ? uint8_t(nrx2 & 7) : 8;
}

void set_power_counters(GBAPU* apu) {
    apu->power_scratch = 0;
    apu->frame_sequencer_step = 7;
    apu->power_cycles = 0;
    apu->sample_accumulator = 0;
    apu->last_left = apu->last_right = 0;
}

// Restarts channel 1 from its registers. The top three frequency bits come from the written value
// and the low eight from nr13, so 0x87 with nr13 at 0 gives 0x700. With the DAC off the timers are
// still reloaded but the channel stays disabled.
void trigger_ch1(const GBContext* ctx, GBAPU* apu, uint8_t value) {
    apu->ch1_enabled = ch1_dac_on(apu);
    // Only an expired length counter is refilled; one still running keeps its remaining count.
    if (apu->ch1_length == 0) apu->ch1_length = 64;
    apu->ch1_freq_timer = apu->ch1_duty_pos = 0;
    apu->ch1_volume = apu->nr12 >> 4;
    apu->ch1_envelope_timer = envelope_period_or_8(apu->nr12);
    apu->ch1_sweep_shadow = uint16_t((value & 7) << 8 | apu->nr13);
    const uint8_t period = (apu->nr10 >> 4) & 7;
    const uint8_t shift = apu->nr10 & 7;
    apu->ch1_sweep_timer = period ? period : 8;
    apu->ch1_sweep_enabled = (period || shift) ? 1 : 0;
    // With a nonzero shift the sweep target is tested at once, and one that no longer fits in 11
    // bits silences the channel before it starts.
    if (shift && audio_sweep_target(apu->ch1_sweep_shadow, apu->nr10) >= 2048) apu->ch1_enabled = 0;
    audio_debug_dump_state(ctx, apu, "trigger-ch1");
}

void trigger_ch2(const GBContext* ctx, GBAPU* apu) {
    apu->ch2_enabled = apu->nr22 >= 8;
    if (apu->ch2_length == 0) apu->ch2_length = 64;
    apu->ch2_freq_timer = apu->ch2_duty_pos = 0;
    apu->ch2_volume = apu->nr22 >> 4;
    apu->ch2_envelope_timer = envelope_period_or_8(apu->nr22);
    audio_debug_dump_state(ctx, apu, "trigger-ch2");
}

// Channel 3 has no envelope. Bit 7 of nr30 is its DAC switch, and the shift yields the 0 or 1 that
// read_nr52 and is_flag rely on.
void trigger_ch3(const GBContext* ctx, GBAPU* apu) {
    apu->ch3_enabled = apu->nr30 >> 7;
    if (apu->ch3_length == 0) apu->ch3_length = 256;
    apu->ch3_wave_pos = apu->ch3_freq_timer = 0;
    audio_debug_dump_state(ctx, apu, "trigger-ch3");
}

void trigger_ch4(const GBContext* ctx, GBAPU* apu) {
    apu->ch4_enabled = apu->nr42 >= 8;
    if (apu->ch4_length == 0) apu->ch4_length = 64;
    apu->ch4_freq_timer = 0;
    apu->ch4_volume = apu->nr42 >> 4;
    apu->ch4_envelope_timer = envelope_period_or_8(apu->nr42);
    // Sets all 15 bits. Bit 0 is then set, so gb_audio_read_pcm34 reports silence for this channel
    // until the register shifts.
    apu->ch4_lfsr = 0x7FFF;
    audio_debug_dump_state(ctx, apu, "trigger-ch4");
}

// Only bit 7 can be written.
void write_nr52(const GBContext* ctx, GBAPU* apu, uint8_t value) {
    const bool was_on = apu->nr52 & 0x80;
    apu->nr52 = uint8_t((apu->nr52 & 0x0F) | (value & 0x80));
    if (!(value & 0x80)) {
        // Stops just short of nr52, so the power bit stored above is kept. The counters are set
        // afterwards so that the clear cannot erase them.
        std::memset(apu, 0, POWER_CLEARED_BYTES);
        set_power_counters(apu);
        audio_debug_dump_state(ctx, apu, "nr52-power-off");
        return;
    }
    // Writing "on" to a unit that is already on must not restart its counters.
    if (!was_on) set_power_counters(apu);
    audio_debug_dump_state(ctx, apu, "nr52-power-on");
}

void write_channel_1(const GBContext* ctx, GBAPU* apu, uint16_t address, uint8_t value) {
    switch (address) {
    case 0xFF10: apu->nr10 = value; break;
    case 0xFF11:
        apu->nr11 = value;
        // The counter holds the steps left: 0 in the low six bits gives 64 and 0x3F gives 1.
        apu->ch1_length = 64 - (value & 0x3F);
        break;
    case 0xFF12:
        apu->nr12 = value;
        // Turning the DAC off stops the channel immediately, but turning it on again does not
        // restart it; that takes a trigger.
        if (value <= 7) apu->ch1_enabled = 0;
        break;
    case 0xFF13: apu->nr13 = value; break;
    case 0xFF14:
        apu->nr14 = value;
        apu->ch1_length_enable = (value >> 6) & 1;
        if (value & 0x80) trigger_ch1(ctx, apu, value);
        break;
    default: break;
    }
}

// Works like channel 1 without the sweep. 0xFF15 is routed here too and ignored.
void write_channel_2(const GBContext* ctx, GBAPU* apu, uint16_t address, uint8_t value) {
    switch (address) {
    case 0xFF16:
        apu->nr21 = value;
        apu->ch2_length = 64 - (value & 0x3F);
        break;
    case 0xFF17:
        apu->nr22 = value;
        if (value <= 7) apu->ch2_enabled = 0;
        break;
    case 0xFF18: apu->nr23 = value; break;
    case 0xFF19:
        apu->nr24 = value;
        apu->ch2_length_enable = (value >> 6) & 1;
        if (value & 0x80) trigger_ch2(ctx, apu);
        break;
    default: break;
    }
}

void write_channel_3(const GBContext* ctx, GBAPU* apu, uint16_t address, uint8_t value) {
    switch (address) {
    case 0xFF1A:
        apu->nr30 = value;
        if (!(value & 0x80)) apu->ch3_enabled = 0;
        break;
    case 0xFF1B:
        apu->nr31 = value;
        // All eight bits count here: 0 gives 256 steps and 255 gives 1.
        apu->ch3_length = 256u - value;
        break;
    case 0xFF1C: apu->nr32 = value; break;
    case 0xFF1D: apu->nr33 = value; break;
    case 0xFF1E:
        apu->nr34 = value;
        apu->ch3_length_enable = (value >> 6) & 1;
        if (value & 0x80) trigger_ch3(ctx, apu);
        break;
    default: break;
    }
}

void write_channel_4(const GBContext* ctx, GBAPU* apu, uint16_t address, uint8_t value) {
    switch (address) {
    case 0xFF20:
        apu->nr41 = value;
        apu->ch4_length = 64 - (value & 0x3F);
        break;
    case 0xFF21:
        apu->nr42 = value;
        if (value <= 7) apu->ch4_enabled = 0;
        break;
    case 0xFF22: apu->nr43 = value; break;
    case 0xFF23:
        apu->nr44 = value;
        apu->ch4_length_enable = (value >> 6) & 1;
        if (value & 0x80) trigger_ch4(ctx, apu);
        break;
    default: break;
    }
}

// Each test relies on the ones before it having taken the lower addresses. Addresses that match no
// register change nothing.
void write_powered_register(const GBContext* ctx, GBAPU* apu, uint16_t address, uint8_t value) {
    if (address <= 0xFF14) return write_channel_1(ctx, apu, address, value);
    if (address <= 0xFF19) return write_channel_2(ctx, apu, address, value);
    if (address <= 0xFF1E) return write_channel_3(ctx, apu, address, value);
    if (address <= 0xFF23) return write_channel_4(ctx, apu, address, value);
    if (address == 0xFF24) apu->nr50 = value;
    if (address == 0xFF25) apu->nr51 = value;
}

// Bits 4 to 6 read as 1 and the low four show which channels are running. With power on and
// channels 1 and 3 active the result is 0xF5.
uint8_t read_nr52(const GBAPU* apu) {
    return uint8_t((apu->nr52 & 0x80) | 0x70 | apu->ch1_enabled | apu->ch2_enabled << 1 |
                   apu->ch3_enabled << 2 | apu->ch4_enabled << 3);
}

// The OR masks force write-only bits to 1; for nr14 only bit 6, the length enable, can be read
// back. Registers that cannot be read at all, such as nr13, fall to the default of 0xFF.
uint8_t read_register(const GBAPU* apu, uint16_t address) {
    switch (address) {
    case 0xFF10: return apu->nr10 | 0x80;
    case 0xFF11: return apu->nr11 | 0x3F;
    case 0xFF12: return apu->nr12;
    case 0xFF14: return apu->nr14 | 0xBF;
    case 0xFF16: return apu->nr21 | 0x3F;
    case 0xFF17: return apu->nr22;
    case 0xFF19: return apu->nr24 | 0xBF;
    case 0xFF1A: return apu->nr30 | 0x7F;
    case 0xFF1C: return apu->nr32 | 0x9F;
    case 0xFF1E: return apu->nr34 | 0xBF;
    case 0xFF21: return apu->nr42;
    case 0xFF22: return apu->nr43;
    case 0xFF23: return apu->nr44 | 0xBF;
    case 0xFF24: return apu->nr50;
    case 0xFF25: return apu->nr51;
    case 0xFF26: return read_nr52(apu);
    default: return 0xFF;
    }
}

inline bool powered(const GBAPU* apu) {
    return apu->nr52 & 0x80;
}

bool is_flag(uint8_t value) {
    return value <= 1;
}

// Keeps a loaded state within the ranges the code here relies on. An enabled flag of 2, for
// instance, would spill into a neighbouring channel's bit in read_nr52.
bool channels_valid(const GBAPU& s) {
    const bool flags =
        is_flag(s.ch1_length_enable) && is_flag(s.ch1_enabled) && is_flag(s.ch1_sweep_enabled) &&
        is_flag(s.ch2_length_enable) && is_flag(s.ch2_enabled) && is_flag(s.ch3_length_enable) &&
        is_flag(s.ch3_enabled) && is_flag(s.ch4_length_enable) && is_flag(s.ch4_enabled);
    const bool lengths =
        s.ch1_length <= 64 && s.ch2_length <= 64 && s.ch3_length <= 256 && s.ch4_length <= 64;
    const bool volumes = s.ch1_volume <= 15 && s.ch2_volume <= 15 && s.ch4_volume <= 15;
    // These timers are signed, so both ends are checked.
    const bool timers = s.ch1_envelope_timer >= 0 && s.ch1_envelope_timer <= 8 &&
                        s.ch2_envelope_timer >= 0 && s.ch2_envelope_timer <= 8 &&
                        s.ch4_envelope_timer >= 0 && s.ch4_envelope_timer <= 8 &&
                        s.ch1_sweep_timer >= 0 && s.ch1_sweep_timer <= 8;
    // Frequency timers stay below the longest period of their channel.
    const bool steps = s.ch1_freq_timer < 8192 && s.ch2_freq_timer < 8192 &&
                       s.ch3_freq_timer < 4096 && s.ch4_freq_timer < LONGEST_NOISE_PERIOD &&
                       s.ch1_duty_pos <= 7 && s.ch2_duty_pos <= 7 && s.ch3_wave_pos <= 31 &&
                       s.ch1_sweep_shadow <= 0x7FF && s.ch4_lfsr <= 0x7FFF;
    return flags && lengths && volumes && timers && steps;
}

bool mixer_valid(const GBAPU& s) {
    auto within = [](int32_t v, int32_t limit) { return v >= -limit && v <= limit; };
    return s.frame_sequencer_step <= 7 && s.sample_accumulator < SAMPLE_POINT &&
           within(s.hp_in_left, FILTER_INPUT_LIMIT) && within(s.hp_in_right, FILTER_INPUT_LIMIT) &&
           within(s.hp_out_left, FILTER_OUTPUT_LIMIT) &&
           within(s.hp_out_right, FILTER_OUTPUT_LIMIT);
}

} // namespace

// All registers start at zero, so the unit is unpowered until gb_audio_reset runs. Returns null if
// the allocation fails.
GBAPU* gb_audio_create() {
    auto* apu = static_cast<GBAPU*>(std::calloc(1, sizeof(GBAPU)));
    if (apu) apu->reserved_95 = 95;
    return apu;
}

void gb_audio_destroy(GBAPU* apu) {
    audio_debug_capture_reset();
    std::free(apu);
}

void gb_audio_reset(GBAPU* apu) {
    if (!apu) return;
    audio_debug_capture_reset();
    std::memset(apu, 0, sizeof(GBAPU));
    apu->frame_sequencer_step = 7;
    apu->reserved_95 = 95;
    // Stored directly and not through gb_audio_write, so the set bit 7 in nr14 and the others
    // triggers no channel.
    apu->nr10 = 0x80, apu->nr11 = 0xBF, apu->nr12 = 0xF3, apu->nr13 = 0x00, apu->nr14 = 0xBF;
    apu->nr21 = 0x3F, apu->nr22 = 0x00, apu->nr23 = 0x00, apu->nr24 = 0xBF;
    apu->nr30 = 0x7F, apu->nr31 = 0xFF, apu->nr32 = 0x9F, apu->nr33 = 0x00, apu->nr34 = 0xBF;
    apu->nr41 = 0xFF, apu->nr42 = 0x00, apu->nr43 = 0x00, apu->nr44 = 0xBF;
    apu->nr50 = 0x77, apu->nr51 = 0xF3, apu->nr52 = 0xF1;
    audio_debug_dump_state(nullptr, apu, "reset");
}

uint8_t gb_audio_read(GBContext* ctx, uint16_t address) {
    const GBAPU* apu = ctx ? ctx->apu : nullptr;
    if (!apu) return 0xFF;
    if (address >= 0xFF30 && address <= 0xFF3F) {
        // While channel 3 plays, every wave RAM address reads the byte at the playing position.
        // Two samples share a byte, so position 13 reads byte 6.
        if (apu->ch3_enabled) return apu->wave_ram[(apu->ch3_wave_pos / 2) & 0x0F];
        return apu->wave_ram[address & 0x0F];
    }
    return read_register(apu, address);
}

void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value) {
    GBAPU* apu = ctx ? ctx->apu : nullptr;
    if (!apu) return;
    if (g_audio_debug_trace_enabled) {
        audio_debug_trace_log("[WRITE] cyc=%u addr=%04X %s <= %02X\n", unsigned(ctx->cycles),
                              unsigned(address), audio_register_name(address), unsigned(value));
    }
    if (address >= 0xFF30 && address <= 0xFF3F) {
        // Writes are dropped while channel 3 plays. This comes before the power check, so wave RAM
        // can be written with the unit off.
        if (!apu->ch3_enabled) apu->wave_ram[address & 0x0F] = value;
        return;
    }
    // Has to precede the power check, or a unit that was switched off could not be switched on
    // again.
    if (address == 0xFF26) return write_nr52(ctx, apu, value);
    if (!powered(apu)) return;
    write_powered_register(ctx, apu, address, value);
}

// Channel 1 fills the low four bits and channel 2 the high four. Volumes 10 and 5, both in a high
// part of their duty, give 0x5A.
uint8_t gb_audio_read_pcm12(GBAPU* apu) {
    if (!apu || !powered(apu)) return 0;
    uint8_t value = 0;
    if (apu->ch1_enabled && DUTY_CYCLES[apu->nr11 >> 6][apu->ch1_duty_pos & 7])
        value |= uint8_t(apu->ch1_volume & 0x0F);
    if (apu->ch2_enabled && DUTY_CYCLES[apu->nr21 >> 6][apu->ch2_duty_pos & 7])
        value |= uint8_t((apu->ch2_volume & 0x0F) << 4);
    return value;
}

uint8_t gb_audio_read_pcm34(GBAPU* apu) {
    if (!apu || !powered(apu)) return 0;
    uint8_t value = 0;
    const uint8_t code = (apu->nr32 >> 5) & 3;
    // Code 0 is mute, and testing it first avoids a shift by -1. Codes 1, 2 and 3 give full, half
    // and quarter level, so a sample of 12 with code 2 reads as 6.
    if (apu->ch3_enabled && code) value |= uint8_t(audio_wave_sample(apu) >> (code - 1));
    if (apu->ch4_enabled && !(apu->ch4_lfsr & 1)) value |= uint8_t((apu->ch4_volume & 0x0F) << 4);
    return value;
}

size_t gb_audio_state_size() {
    return APU_STATE_SIZE;
}

// The bytes follow the struct's layout in memory, and the size must match exactly.
bool gb_audio_save_state(const GBAPU* apu, uint8_t* buffer, size_t size) {
    if (!apu || !buffer || size != APU_STATE_SIZE) return false;
    std::memcpy(buffer, apu, APU_STATE_SIZE);
    return true;
}

bool gb_audio_state_valid(const uint8_t* buffer, size_t size) {
    if (!buffer || size != APU_STATE_SIZE) return false;
    GBAPU state;
    // Copied into a local because the buffer need not be aligned for a GBAPU.
    std::memcpy(&state, buffer, APU_STATE_SIZE);
    return channels_valid(state) && mixer_valid(state);
}

bool gb_audio_load_state(GBAPU* apu, const uint8_t* buffer, size_t size) {
    // Checked before copying, so a refused state leaves the running one unchanged.
    if (!apu || !gb_audio_state_valid(buffer, size)) return false;
    std::memcpy(apu, buffer, APU_STATE_SIZE);
    return true;
}

// Advances an envelope by one tick, and a timer at 0 or below stays idle. With nrx2 at 0xA3 the
// period is 3 and the direction is down, so every third tick lowers the volume by one. Volume
// stops at 0 and 15 without wrapping.
void step_envelope(int32_t* timer, uint32_t* volume, uint8_t nrx2) {
    if (*timer <= 0) return;
    if (--*timer > 0) return;
    const uint8_t period = nrx2 & 7;
    // With a period of 0 the timer keeps cycling at 8 but the volume does not change.
    if (period == 0) {
        *timer = 8;
        return;
    }
    *timer = period;
    if ((nrx2 & 0x08) && *volume < 15)
        ++*volume;
    else if (!(nrx2 & 0x08) && *volume > 0)
        --*volume;
}
