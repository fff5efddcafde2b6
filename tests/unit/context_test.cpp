/*
 * These tests follow a context through its life: creation, power-on registers, reset, cartridge
 * load, platform callbacks, destruction and trace set-up. Tables give the expected registers, I/O
 * bytes and header decoding, and the reset test paints the whole record with a marker byte to tell
 * kept fields from cleared ones. Allocation failures are injected through a process-wide
 * countdown, and the callbacks record into one global log because they are plain functions.
 * Destruction is tested by its return value, its messages and the saves it makes. Trace settings
 * are process-wide too, so their fixture returns them to "no traces" after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "ppu/ppu.h"
#include "test_context.h"
#include "trace.h"

namespace {

// No configuration and no cartridge: the state before anything is loaded. The returned pointer
// owns the context.
ContextPtr make_bare_context() {
    return ContextPtr(gb_context_create(nullptr));
}

// An image of `length` bytes with a cartridge header (as far as it fits).
std::vector<uint8_t> make_header_image(size_t length, uint8_t type, uint8_t ram_code) {
    // Rounded up to whole 16 KiB banks, at least one, then cut back to the exact length. 0x40134
    // bytes, for example, are built as 17 banks. Cutting last lets a test end the image in the
    // middle of the header.
    size_t banks = std::max<size_t>(1, (length + 0x3FFF) / 0x4000);
    std::vector<uint8_t> image = make_bank_stamped_image(banks, type, ram_code);
    image.resize(length);
    return image;
}

// Compared as a whole, so the wording and the line end are part of what the tests hold fixed.
const char kSuppressionLine[] = "[QUARN] Automatic persistence save suppressed because persisted "
                                "data was rejected during load\n";

// ---------------------------------------------------------------------------------------------
// Create and power-on state

TEST(ContextCreate, WithoutConfigurationIsADmgWithAudioAndSerial) {
    ContextPtr ctx = make_bare_context();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->config.model, 0u);
    EXPECT_EQ(ctx->config.cgb_compatibility_mode, 0);
    EXPECT_EQ(ctx->config.audio_enabled, 1);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.reserved_word, 100u);
    EXPECT_EQ(ctx->config.cgb_supported, 0);
    EXPECT_NE(ctx->apu, nullptr);
    EXPECT_NE(ctx->ppu, nullptr);
    EXPECT_EQ(ctx->rtc.active, 1);
    EXPECT_EQ(ctx->last_joypad, 0xFF);
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->rom_bank, 1);
    EXPECT_EQ(ctx->wram_bank, 1);
}

TEST(ContextCreate, CopiesTheConfigurationAndSkipsAudioWhenOff) {
    GBConfig config{};
    config.model = 1;
    // Kept here because model 1 is a CGB; the next test shows the same flag dropped for model 0.
    config.cgb_compatibility_mode = 1;
    config.rtc_unix_time = 1234567;
    std::strcpy(config.policy_id, "policy");
    ContextPtr ctx(gb_context_create(&config));
    ASSERT_TRUE(ctx);
    // Compared as raw bytes, so fields without a check of their own are covered too. audio_enabled
    // was left at 0, which is why no audio unit exists.
    EXPECT_EQ(std::memcmp(&ctx->config, &config, sizeof(config)), 0);
    EXPECT_EQ(ctx->apu, nullptr);
}

TEST(ContextCreate, CompatibilityModeIsDroppedOutsideCgb) {
    GBConfig config{};
    config.model = 0;
    config.cgb_compatibility_mode = 1;
    ContextPtr ctx(gb_context_create(&config));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->config.cgb_compatibility_mode, 0);
    // Set again before each reset, since the step before has just cleared it. Creation, a full
    // reset and a partial one must each drop the flag on their own.
    ctx->config.cgb_compatibility_mode = 1;
    gb_context_reset(ctx.get(), true);
    EXPECT_EQ(ctx->config.cgb_compatibility_mode, 0);
    ctx->config.cgb_compatibility_mode = 1;
    gb_context_reset(ctx.get(), false);
    EXPECT_EQ(ctx->config.cgb_compatibility_mode, 0);
}

struct PowerOnCase {
    const char* name;
    uint32_t model;
    uint8_t compatibility;
    size_t length;
    // Goes to header byte 0x14B. The value 0x33 sends the reader on to the two-character code at
    // 0x144, where 0x30, 0x31 spell "01".
    uint8_t old_licensee;
    uint8_t new_licensee[2];
    // Written to the first title byte, so it sets the title checksum, which a compatibility start
    // can leave in register B.
    uint8_t title_sum;
    uint8_t a, f, b, c, d, e, h, l;
    uint16_t div_counter;
};

// In compatibility mode B holds the title checksum only for licensee 01, in either the old or the
// new form; otherwise it is 0. HL becomes 0x991A when that checksum is 0x43 or 0x58, and 0x007C in
// the other compatibility rows. A model other than 1 starts as a DMG, whatever the compatibility
// flag says.
const PowerOnCase kPowerOnCases[] = {
    {"dmg",
     0,
     0,
     0x8000,
     0x01,
     {0, 0},
     0x58,
     0x01,
     0xB0,
     0x00,
     0x13,
     0x00,
     0xD8,
     0x01,
     0x4D,
     0xABCC},
    {"dmg_with_compat_flag",
     0,
     1,
     0x8000,
     0x01,
     {0, 0},
     0x58,
     0x01,
     0xB0,
     0x00,
     0x13,
     0x00,
     0xD8,
     0x01,
     0x4D,
     0xABCC},
    {"unknown_model_is_dmg",
     2,
     0,
     0x8000,
     0x00,
     {0, 0},
     0,
     0x01,
     0xB0,
     0x00,
     0x13,
     0x00,
     0xD8,
     0x01,
     0x4D,
     0xABCC},
    {"cgb", 1, 0, 0x8000, 0x01, {0, 0}, 0x58, 0x11, 0x80, 0x00, 0x00, 0xFF, 0x56, 0x00, 0x0D, 0},
    {"compat_licensee_01_sum_58",
     1,
     1,
     0x8000,
     0x01,
     {0, 0},
     0x58,
     0x11,
     0x80,
     0x00,
     0x58,
     0x00,
     0x08,
     0x99,
     0x1A,
     0},
    {"compat_new_licensee_01_sum_43",
     1,
     1,
     0x8000,
     0x33,
     {0x30, 0x31},
     0x43,
     0x11,
     0x80,
     0x00,
     0x43,
     0x00,
     0x08,
     0x99,
     0x1A,
     0},
    {"compat_new_licensee_02",
     1,
     1,
     0x8000,
     0x33,
     {0x30, 0x32},
     0x58,
     0x11,
     0x80,
     0x00,
     0x00,
     0x00,
     0x08,
     0x00,
     0x7C,
     0},
    {"compat_other_sum",
     1,
     1,
     0x8000,
     0x01,
     {0, 0},
     0x12,
     0x11,
     0x80,
     0x00,
     0x12,
     0x00,
     0x08,
     0x00,
     0x7C,
     0},
    {"compat_unlicensed",
     1,
     1,
     0x8000,
     0x00,
     {0, 0},
     0x58,
     0x11,
     0x80,
     0x00,
     0x00,
     0x00,
     0x08,
     0x00,
     0x7C,
     0},
    // One byte short of the licensee byte: no checksum, and nothing read past the image.
    {"compat_short_header",
     1,
     1,
     0x14B,
     0x00,
     {0, 0},
     0x58,
     0x11,
     0x80,
     0x00,
     0x00,
     0x00,
     0x08,
     0x00,
     0x7C,
     0},
};

// One expected byte of the I/O page after power-on, for each of the two models.
struct IoByte {
    uint8_t index, dmg, cgb;
};
// An index that is not listed is expected to read 0. The byte at 0x04 is the high half of the
// divider, so it matches the rows above: 0xAB from 0xABCC on a DMG, 0 from 0 on a CGB.
const IoByte kExpectedIo[] = {
    {0x00, 0xCF, 0xCF}, {0x01, 0x00, 0x00}, {0x02, 0x7E, 0x7F}, {0x04, 0xAB, 0x00},
    {0x05, 0x00, 0x00}, {0x06, 0x00, 0x00}, {0x07, 0xF8, 0xF8}, {0x0F, 0xE1, 0xE1},
    {0x10, 0x80, 0x80}, {0x11, 0xBF, 0xBF}, {0x12, 0xF3, 0xF3}, {0x13, 0xFF, 0xFF},
    {0x14, 0xBF, 0xBF}, {0x16, 0x3F, 0x3F}, {0x17, 0x00, 0x00}, {0x18, 0xFF, 0xFF},
    {0x19, 0xBF, 0xBF}, {0x1A, 0x7F, 0x7F}, {0x1B, 0xFF, 0xFF}, {0x1C, 0x9F, 0x9F},
    {0x1D, 0xFF, 0xFF}, {0x1E, 0xBF, 0xBF}, {0x20, 0xFF, 0xFF}, {0x21, 0x00, 0x00},
    {0x22, 0x00, 0x00}, {0x23, 0xBF, 0xBF}, {0x24, 0x77, 0x77}, {0x25, 0xF3, 0xF3},
    {0x26, 0xF1, 0xF1}, {0x46, 0xFF, 0x00}, {0x4D, 0x00, 0x7E}, {0x4F, 0x00, 0xFE},
    {0x51, 0x00, 0xFF}, {0x52, 0x00, 0xFF}, {0x53, 0x00, 0xFF}, {0x54, 0x00, 0xFF},
    {0x55, 0x00, 0xFF}, {0x56, 0x00, 0x3E}, {0x70, 0x00, 0xF8},
};

// Bytes the picture unit's reset rewrites with its own values.
bool owned_by_picture_unit(int index) {
    // Left out of the comparisons, because those values belong to the picture unit's reset and not
    // to the context's tables.
    return (index >= 0x40 && index <= 0x4B) || index == 0x68 || index == 0x6A || index == 0x6C;
}

TEST(ContextPowerOn, RegistersAndIoPagePerModel) {
    for (const PowerOnCase& row : kPowerOnCases) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> image = make_header_image(row.length, 0x00, 0);
        image[0x134] = row.title_sum;
        // The short row ends at index 0x14A, so writing the licensee byte would run past the
        // vector. Its title byte at 0x134 still fits.
        if (row.length > 0x14B) {
            image[0x14B] = row.old_licensee;
            image[0x144] = row.new_licensee[0];
            image[0x145] = row.new_licensee[1];
        }
        ContextPtr ctx = make_context(image, row.model, row.compatibility);
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->a, row.a);
        EXPECT_EQ(ctx->f, row.f);
        EXPECT_EQ(ctx->b, row.b);
        EXPECT_EQ(ctx->c, row.c);
        EXPECT_EQ(ctx->d, row.d);
        EXPECT_EQ(ctx->e, row.e);
        EXPECT_EQ(ctx->h, row.h);
        EXPECT_EQ(ctx->l, row.l);
        EXPECT_EQ(ctx->sp, 0xFFFE);
        EXPECT_EQ(ctx->pc, 0x0100);
        EXPECT_EQ(ctx->f_z, 1);
        EXPECT_EQ(ctx->f_n, 0);
        // The flags are also kept unpacked, one field each, and must agree with F: 0xB0 gives
        // half-carry and carry 1, 0x80 gives both 0. Zero is set and subtract clear in both
        // values.
        EXPECT_EQ(ctx->f_h, (row.f >> 5) & 1);
        EXPECT_EQ(ctx->f_c, (row.f >> 4) & 1);
        EXPECT_EQ(ctx->div_counter, row.div_counter);

        // The unknown model 2 is therefore held to the DMG column.
        bool cgb = row.model == 1;
        uint8_t expected[GB_IO_SIZE] = {};
        for (const IoByte& io : kExpectedIo)
            expected[io.index] = cgb ? io.cgb : io.dmg;
        for (int i = 0; i < int(GB_IO_SIZE); ++i) {
            if (owned_by_picture_unit(i)) continue;
            // The index is printed because a bare byte mismatch would not tell which register is
            // wrong.
            EXPECT_EQ(ctx->io[i], expected[i]) << "I/O index 0x" << std::hex << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Reset

constexpr uint8_t kMarker = 0x5A;

// Builds the value a field holds once its bytes have all been set to the marker, whatever its
// width: a 16-bit field gives 0x5A5A. It fills raw memory, so it suits plain data types only.
template <class T> T marker_of() {
    T value;
    std::memset(&value, kMarker, sizeof(value));
    return value;
}

// True for a size of 0, even with a null pointer, which the load test relies on for cartridges
// without external RAM.
bool all_bytes(const void* data, size_t size, uint8_t value) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::all_of(bytes, bytes + size, [value](uint8_t b) { return b == value; });
}

// Every byte of the record and its memories set to the marker; owned pointers stay valid.
void fill_with_marker(GBContext* ctx) {
    // A shallow copy: it keeps the old pointers and sizes, not the memory behind them. It must be
    // taken before the fill, which would otherwise lose the buffers the context owns.
    auto saved = std::make_unique<GBContext>(*ctx);
    std::memset(ctx, kMarker, sizeof(*ctx));
    ctx->rom_image = saved->rom_image;
    ctx->rom_image_size = saved->rom_image_size;
    // Null instead of the marker, because a pointer made of marker bytes would crash whatever code
    // followed it. The trace files and callbacks below are emptied for the same reason.
    ctx->data_mod = nullptr;
    ctx->port = nullptr;
    ctx->eram = saved->eram;
    ctx->eram_size = saved->eram_size;
    ctx->wram = saved->wram;
    ctx->vram = saved->vram;
    ctx->oam = saved->oam;
    ctx->hram = saved->hram;
    ctx->io = saved->io;
    ctx->ppu = saved->ppu;
    ctx->apu = saved->apu;
    ctx->joypad_override = reinterpret_cast<const uint8_t*>(ctx); // any recognisable value
    ctx->callbacks = GBPlatformCallbacks{};
    ctx->entry_trace_file = nullptr;
    ctx->ppu_trace_file = nullptr;
    // The buffers lie outside the record, so they need a fill of their own after their pointers
    // are back.
    std::memset(ctx->wram, kMarker, GB_WRAM_SIZE);
    std::memset(ctx->vram, kMarker, GB_VRAM_SIZE);
    std::memset(ctx->oam, kMarker, GB_OAM_SIZE);
    std::memset(ctx->hram, kMarker, GB_HRAM_SIZE);
    std::memset(ctx->io, kMarker, GB_IO_SIZE);
    std::memset(ctx->eram, kMarker, ctx->eram_size);
}

// Takes the field's own type for the expected value, so the width always fits, and adds the
// field's name to the message. Both macros expect a variable called ctx in scope.
#define EXPECT_KEPT(field) EXPECT_EQ(ctx->field, marker_of<decltype(ctx->field)>()) << #field
#define EXPECT_CLEARED(field) EXPECT_EQ(ctx->field, decltype(ctx->field){}) << #field

// What a reset must leave alone: the running cycle counts, the budget, the cartridge's identity
// and clock, the configuration, and the contents of all memories. The list is the same for a full
// and a partial reset.
void expect_kept_fields(const GBContext* ctx) {
    EXPECT_KEPT(cycles);
    EXPECT_KEPT(total_cycles);
    EXPECT_KEPT(frame_cycles);
    EXPECT_KEPT(last_sync_cycles);
    EXPECT_KEPT(cycle_budget);
    EXPECT_KEPT(cycle_budget_start);
    EXPECT_KEPT(frame_done);
    EXPECT_KEPT(mbc_type);
    EXPECT_KEPT(mbc1_multicart);
    EXPECT_KEPT(persistence_rejected);
    EXPECT_TRUE(all_bytes(ctx->save_id, sizeof(ctx->save_id), kMarker));
    EXPECT_TRUE(all_bytes(&ctx->rtc, sizeof(ctx->rtc), kMarker));
    EXPECT_TRUE(all_bytes(&ctx->semantic_transaction, sizeof(ctx->semantic_transaction), kMarker));
    // The configuration is kept, except the compatibility flag of a non-CGB model.
    GBConfig config = marker_of<GBConfig>();
    // The marker model 0x5A5A5A5A is not 1, so the context counts as non-CGB and the reset drops
    // this one flag.
    config.cgb_compatibility_mode = 0;
    EXPECT_EQ(std::memcmp(&ctx->config, &config, sizeof(config)), 0);
    EXPECT_EQ(ctx->joypad_override, reinterpret_cast<const uint8_t*>(ctx));
    EXPECT_TRUE(all_bytes(ctx->wram, GB_WRAM_SIZE, kMarker));
    EXPECT_TRUE(all_bytes(ctx->vram, GB_VRAM_SIZE, kMarker));
    EXPECT_TRUE(all_bytes(ctx->oam, GB_OAM_SIZE, kMarker));
    EXPECT_TRUE(all_bytes(ctx->hram, GB_HRAM_SIZE, kMarker));
    EXPECT_TRUE(all_bytes(ctx->eram, ctx->eram_size, kMarker));
}

// Work in progress that must not outlive a reset: interrupt and halt state, transfers, stalls,
// audio and serial counts, and the LCD-off bookkeeping. The marker makes each field nonzero
// beforehand, so a forgotten one shows up.
void expect_cleared_fields(const GBContext* ctx) {
    EXPECT_CLEARED(ime);
    EXPECT_CLEARED(ime_pending);
    EXPECT_CLEARED(halted);
    EXPECT_CLEARED(stopped);
    EXPECT_CLEARED(stop_mode_active);
    EXPECT_CLEARED(halt_bug);
    EXPECT_CLEARED(single_step);
    EXPECT_CLEARED(cgb_double_speed);
    EXPECT_CLEARED(cgb_system_cycle_remainder);
    EXPECT_CLEARED(dma.active);
    EXPECT_CLEARED(dma.start_pending);
    EXPECT_CLEARED(dma.source_high);
    EXPECT_CLEARED(dma.active_source_high);
    EXPECT_CLEARED(dma.progress);
    EXPECT_CLEARED(dma.cycles_remaining);
    EXPECT_CLEARED(dma.start_delay);
    EXPECT_CLEARED(hdma.source);
    EXPECT_CLEARED(hdma.dest);
    EXPECT_CLEARED(hdma.blocks_remaining);
    EXPECT_CLEARED(hdma.active);
    EXPECT_CLEARED(hdma.hblank_mode);
    EXPECT_CLEARED(stall_cycles);
    EXPECT_CLEARED(stall_active);
    EXPECT_CLEARED(audio_pending_cycles);
    EXPECT_CLEARED(audio_cycles_until_sample);
    EXPECT_CLEARED(audio_span_div);
    EXPECT_CLEARED(audio_span_remainder);
    EXPECT_CLEARED(audio_span_double_speed);
    EXPECT_CLEARED(serial_active);
    EXPECT_CLEARED(serial_fast_clock);
    EXPECT_CLEARED(serial_cycles_remaining);
    EXPECT_CLEARED(tima_reload);
    EXPECT_CLEARED(rtc_mode);
    EXPECT_CLEARED(rtc_reg);
    EXPECT_CLEARED(lcd_off);
    EXPECT_CLEARED(lcd_off_start_cycles);
    EXPECT_CLEARED(lcd_off_start_frame_cycles);
    EXPECT_CLEARED(lcd_off_cycles);
    EXPECT_CLEARED(lcd_transitions);
    EXPECT_CLEARED(lcd_spans);
    EXPECT_CLEARED(last_lcd_off_span);
    EXPECT_CLEARED(total_lcd_off_cycles);
    EXPECT_CLEARED(total_lcd_transitions);
    EXPECT_CLEARED(total_lcd_spans);
}

// The counters that describe a run start again at 0 with either kind of reset, unlike the cycle
// counts, which go on.
void expect_cleared_statistics(const GBContext* ctx) {
    EXPECT_CLEARED(fallback_taken);
    EXPECT_CLEARED(fallback_bank);
    EXPECT_CLEARED(fallback_address);
    EXPECT_CLEARED(frame_fallbacks);
    EXPECT_CLEARED(total_fallbacks);
    EXPECT_CLEARED(first_fallback_bank);
    EXPECT_CLEARED(first_fallback_address);
    EXPECT_CLEARED(last_fallback_bank);
    EXPECT_CLEARED(last_fallback_address);
    EXPECT_CLEARED(interpreter_entries);
    EXPECT_CLEARED(interpreter_instructions);
    EXPECT_CLEARED(interpreter_cycles);
    EXPECT_CLEARED(interp_instr);
    EXPECT_CLEARED(interp_cycles);
    EXPECT_CLEARED(coverage_gap);
    EXPECT_CLEARED(coverage_gap_opcode);
    EXPECT_CLEARED(coverage_gap_bank);
    EXPECT_CLEARED(coverage_gap_address);
    EXPECT_TRUE(all_bytes(ctx->hotspots, sizeof(ctx->hotspots), 0));
    EXPECT_TRUE(all_bytes(ctx->fallback_sites, sizeof(ctx->fallback_sites), 0));
    EXPECT_CLEARED(fallback_site_count);
    EXPECT_CLEARED(fallback_sites_dropped);
    EXPECT_CLEARED(completed_frames);
    EXPECT_TRUE(all_bytes(&ctx->perf_counters, sizeof(ctx->perf_counters), 0));
}

// Kept apart from the cleared fields because several defaults are not 0: the ROM and WRAM banks
// start at 1, and 0xFF in last_joypad means no button is held. RAM is off here since the marker
// mapper type, 0x5A, is not one of the plain ROM and RAM types.
void expect_mapper_defaults(const GBContext* ctx) {
    EXPECT_EQ(ctx->ram_enabled, 0);
    EXPECT_EQ(ctx->mbc_mode, 0);
    EXPECT_EQ(ctx->rom_bank_low, 1);
    EXPECT_EQ(ctx->rom_bank_upper, 0);
    EXPECT_EQ(ctx->rom_bank, 1);
    EXPECT_EQ(ctx->ram_bank, 0);
    EXPECT_EQ(ctx->wram_bank, 1);
    EXPECT_EQ(ctx->vram_bank, 0);
    EXPECT_EQ(ctx->last_joypad, 0xFF);
}

TEST(ContextReset, KeepsAndClearsExactlyTheListedFields) {
    // Both kinds clear the same fields. They differ in the CPU registers, the divider and the
    // power-on bytes of the I/O page, checked further down.
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "partial");
        ContextPtr ctx = make_context(make_bank_stamped_image(4, 0x03, 3));
        ASSERT_TRUE(ctx);
        fill_with_marker(ctx.get());
        gb_context_reset(ctx.get(), full);

        expect_kept_fields(ctx.get());
        expect_cleared_fields(ctx.get());
        expect_cleared_statistics(ctx.get());
        expect_mapper_defaults(ctx.get());
        for (int i = 0; i < int(GB_IO_SIZE); ++i) {
            if (owned_by_picture_unit(i)) continue;
            // A full reset writes power-on values to the listed indexes, which the power-on test
            // compares. What remains must be 0, and after a partial reset that goes for the listed
            // ones as well.
            if (full && std::any_of(std::begin(kExpectedIo), std::end(kExpectedIo),
                                    [i](const IoByte& io) { return io.index == i; }))
                continue;
            EXPECT_EQ(ctx->io[i], 0) << "I/O index 0x" << std::hex << i;
        }
        if (full) {
            // The marker model counts as a DMG, hence A = 0x01, HL = 0x014D and the divider at
            // 0xABCC.
            EXPECT_EQ(ctx->a, 0x01);
            EXPECT_EQ(gb_hl(ctx.get()), 0x014D);
            EXPECT_EQ(ctx->div_counter, 0xABCC);
            EXPECT_EQ(ctx->io[0x0F], 0xE1);
        } else {
            // A partial reset does not touch the registers or the divider, so they still hold the
            // marker.
            EXPECT_KEPT(a);
            EXPECT_KEPT(f);
            EXPECT_KEPT(sp);
            EXPECT_KEPT(pc);
            EXPECT_KEPT(f_z);
            EXPECT_KEPT(div_counter);
        }
        // A reset keeps these two markers, so they are removed by hand before the context is
        // destroyed: destruction reads persistence_rejected and would take the marker for a
        // rejected load.
        ctx->joypad_override = nullptr;
        ctx->persistence_rejected = 0;
    }
}

TEST(ContextReset, RomRamCartridgesHaveTheirRamEnabled) {
    // Types 0x08 and 0x09 carry RAM but no mapper, so a game has no register to switch it on and
    // it must be on from the start. The mapper types start with it off.
    const struct {
        uint8_t type;
        uint8_t enabled;
    } rows[] = {{0x00, 0}, {0x08, 1}, {0x09, 1}, {0x03, 0}, {0x13, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        ContextPtr ctx = make_context(make_bank_stamped_image(2, row.type, 2));
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->ram_enabled, row.enabled);
        gb_mapper_write(ctx.get(), 0x0000, 0x00); // no mapper: ignored, the RAM stays on
        EXPECT_EQ(ctx->ram_enabled, row.enabled);
    }
}

// ---------------------------------------------------------------------------------------------
// Load

struct LoadCase {
    const char* name;
    size_t length;
    uint8_t type;
    uint8_t ram_code;
    // Puts a second logo at 0x40104, the header position inside bank 16, which is how a multicart
    // is recognised.
    bool logo_at_multicart_offset;
    uint8_t mbc_type;
    uint64_t eram_size;
    uint8_t multicart;
};

// The header's last byte that matters here is the RAM code at 0x149, so 330 bytes are just enough,
// and 329 give type 0 and no RAM. The second logo takes 48 bytes from 0x40104 and ends at 0x40134,
// so an image one byte shorter is not taken for a multicart. MBC2 types get their built-in 512
// bytes whatever the RAM code says.
const LoadCase kLoadCases[] = {
    {"mbc3_battery_32k", 0x8000, 0x13, 3, false, 0x13, 32768, 0},
    {"mbc2_always_512", 0x8000, 0x05, 0, false, 0x05, 512, 0},
    {"mbc2_ignores_ram_code", 0x8000, 0x06, 4, false, 0x06, 512, 0},
    {"clock_without_ram", 0x8000, 0x0F, 0, false, 0x0F, 0, 0},
    {"mbc1_8k", 0x8000, 0x02, 2, false, 0x02, 8192, 0},
    {"code_1_is_2k", 0x8000, 0x03, 1, false, 0x03, 2048, 0},
    {"code_4_is_128k", 0x8000, 0x1B, 4, false, 0x1B, 131072, 0},
    {"code_5_is_64k", 0x8000, 0x1A, 5, false, 0x1A, 65536, 0},
    {"unknown_code", 0x8000, 0x01, 6, false, 0x01, 0, 0},
    {"header_exactly_330_bytes", 330, 0x13, 3, false, 0x13, 32768, 0},
    {"one_byte_short_of_header", 329, 0x13, 3, false, 0x00, 0, 0},
    {"multicart", 0x40134, 0x01, 0, true, 0x01, 0, 1},
    {"multicart_needs_mbc1", 0x40134, 0x19, 0, true, 0x19, 0, 0},
    {"multicart_needs_logo", 0x44000, 0x03, 2, false, 0x03, 8192, 0},
    {"multicart_logo_cut_short", 0x40133, 0x01, 0, true, 0x01, 0, 0},
};

TEST(ContextLoad, HeaderDecodeTable) {
    for (const LoadCase& row : kLoadCases) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> image = make_header_image(row.length, row.type, row.ram_code);
        // The copy is clipped to the image: the row cut short has room for 47 of the logo's 48
        // bytes.
        if (row.logo_at_multicart_offset)
            std::memcpy(&image[0x40104], kCartridgeLogo,
                        std::min<size_t>(sizeof(kCartridgeLogo), image.size() - 0x40104));
        ContextPtr ctx = make_bare_context();
        ASSERT_TRUE(ctx);
        testing::internal::CaptureStdout();
        // Even an image too short for a header loads successfully; it is treated as a plain
        // cartridge.
        bool loaded = gb_context_load_rom(ctx.get(), image.data(), image.size());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(loaded);
        EXPECT_EQ(ctx->rom_image_size, row.length);
        EXPECT_EQ(ctx->mbc_type, row.mbc_type);
        EXPECT_EQ(ctx->eram_size, row.eram_size);
        EXPECT_EQ(ctx->eram != nullptr, row.eram_size != 0);
        EXPECT_EQ(ctx->mbc1_multicart, row.multicart);
        // Without external RAM nothing may be printed at all, so the expected text is then empty.
        std::string line = row.eram_size ? "[QUARN] Allocated " + std::to_string(row.eram_size) +
                                               " bytes for External RAM\n"
                                         : "";
        EXPECT_EQ(out, line);
        EXPECT_TRUE(all_bytes(ctx->eram, ctx->eram_size, 0));
    }
}

TEST(ContextLoad, CopiesTheImageAndRestartsTheClock) {
    ContextPtr ctx = make_bare_context();
    ASSERT_TRUE(ctx);
    // A halted clock with time on it, as an earlier cartridge could leave it. The load must zero
    // the registers and set the clock running again.
    ctx->rtc.s = 5;
    ctx->rtc.dh = 0x40;
    ctx->rtc.active = 0;
    ctx->rtc.last_time = 77;
    std::vector<uint8_t> image = make_bank_stamped_image(4, 0x10, 3);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_rom(ctx.get(), image.data(), image.size()));
    testing::internal::GetCapturedStdout();
    // The context holds its own copy, so the caller may free or change the image after the call.
    EXPECT_NE(ctx->rom_image, image.data());
    EXPECT_EQ(std::memcmp(ctx->rom_image, image.data(), image.size()), 0);
    EXPECT_EQ(ctx->rtc.s, 0);
    EXPECT_EQ(ctx->rtc.dh, 0);
    EXPECT_EQ(ctx->rtc.last_time, 0u);
    EXPECT_EQ(ctx->rtc.active, 1);

    // Reloading the context's own image must not read freed memory.
    ctx->eram[0] = 0x77;
    testing::internal::CaptureStdout();
    // The source here is the very buffer this load replaces, so the new copy has to be made before
    // the old one is released.
    ASSERT_TRUE(gb_context_load_rom(ctx.get(), ctx->rom_image, size_t(ctx->rom_image_size)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::memcmp(ctx->rom_image, image.data(), image.size()), 0);
    EXPECT_EQ(ctx->eram[0], 0) << "a new load starts with fresh external RAM";
}

TEST(ContextLoad, ShortImageKeepsNothingOfTheEarlierCartridge) {
    // 17 banks reach 0x44000, far enough to hold the second logo in bank 16. The first load thus
    // sets the multicart flag and allocates 32 KiB, both of which the second load has to undo.
    std::vector<uint8_t> multicart = make_bank_stamped_image(17, 0x03, 3);
    std::memcpy(&multicart[0x40104], kCartridgeLogo, sizeof(kCartridgeLogo));
    ContextPtr ctx = make_bare_context();
    ASSERT_TRUE(ctx);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_rom(ctx.get(), multicart.data(), multicart.size()));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ctx->mbc1_multicart, 1);
    ASSERT_EQ(ctx->eram_size, 32768u);

    // 300 bytes are less than the 330 a header needs, so the decode is skipped. The old type, flag
    // and RAM must still go, or the tiny image would run with the earlier cartridge's mapper.
    std::vector<uint8_t> tiny(300, 0x03);
    EXPECT_TRUE(gb_context_load_rom(ctx.get(), tiny.data(), tiny.size()));
    EXPECT_EQ(ctx->rom_image_size, 300u);
    EXPECT_EQ(ctx->mbc_type, 0);
    EXPECT_EQ(ctx->mbc1_multicart, 0);
    EXPECT_EQ(ctx->eram, nullptr);
    EXPECT_EQ(ctx->eram_size, 0u);
}

TEST(ContextLoad, NullArgumentsAreRefused) {
    ContextPtr ctx = make_bare_context();
    ASSERT_TRUE(ctx);
    uint8_t byte = 0;
    EXPECT_FALSE(gb_context_load_rom(nullptr, &byte, 1));
    EXPECT_FALSE(gb_context_load_rom(ctx.get(), nullptr, 1));
    // The refused calls must not have changed the context.
    EXPECT_EQ(ctx->rom_image, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Allocation failures

struct FailAllocation {
    // Makes the nth allocation from now on fail. The destructor sets the countdown back to 0,
    // which means no failure, even when an ASSERT leaves the test early.
    explicit FailAllocation(uint32_t nth) { gb_context_alloc_fail_countdown = nth; }
    ~FailAllocation() { gb_context_alloc_fail_countdown = 0; }
};

TEST(ContextCreate, MemoryAllocationFailureGivesNoContext) {
    // The record itself, then WRAM, VRAM, OAM, HRAM and the I/O page.
    for (uint32_t nth = 1; nth <= 6; ++nth) {
        SCOPED_TRACE(nth);
        FailAllocation fail(nth);
        EXPECT_EQ(gb_context_create(nullptr), nullptr);
    }
}

TEST(ContextCreate, PictureUnitAllocationFailureLeavesAWorkingContext) {
    ContextPtr ctx;
    {
        // The seventh allocation is the picture unit's. The inner scope ends the failure mode
        // before the context is used, so the later calls run normally.
        FailAllocation fail(7);
        ctx.reset(gb_context_create(nullptr));
    }
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->ppu, nullptr);
    EXPECT_EQ(ctx->a, 0x01);
    // A reset has to cope with the missing picture unit and still write the power-on I/O values.
    gb_context_reset(ctx.get(), true);
    EXPECT_EQ(ctx->io[0x0F], 0xE1);
}

TEST(ContextLoad, AllocationFailures) {
    std::vector<uint8_t> image = make_bank_stamped_image(2, 0x13, 3);
    ContextPtr ctx = make_bare_context();
    ASSERT_TRUE(ctx);
    {
        // The first allocation of a load is the image copy. Without it the load reports failure
        // and the context stays without a cartridge.
        FailAllocation fail(1);
        EXPECT_FALSE(gb_context_load_rom(ctx.get(), image.data(), image.size()));
    }
    EXPECT_EQ(ctx->rom_image, nullptr);
    EXPECT_EQ(ctx->rom_image_size, 0u);
    {
        // The second allocation is the external RAM. Its failure does not fail the load: the image
        // and the mapper type are in place, but eram is null, its size is 0, and the "Allocated"
        // line is not printed.
        FailAllocation fail(2);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(gb_context_load_rom(ctx.get(), image.data(), image.size()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(ctx->rom_image_size, image.size());
    EXPECT_EQ(ctx->mbc_type, 0x13);
    EXPECT_EQ(ctx->eram, nullptr);
    EXPECT_EQ(ctx->eram_size, 0u);
}

// ---------------------------------------------------------------------------------------------
// Callbacks and destroy

struct CallbackLog {
    // What the test callbacks saw, both how often they ran and the last sample's arguments.
    int loads = 0;
    int saves = 0;
    int samples = 0;
    GBContext* sample_ctx = nullptr;
    int16_t left = 0, right = 0;
};
// Shared by all callbacks in this file; tests that read it clear it first, so counts from an
// earlier test do not mix in.
CallbackLog g_log;

bool count_load(GBContext*, const char*, uint8_t*, size_t) {
    ++g_log.loads;
    // Reports that there was nothing to load, so the context keeps its fresh RAM while the attempt
    // is still counted.
    return false;
}
bool count_save(GBContext*, const char*, const uint8_t*, size_t) {
    ++g_log.saves;
    return true;
}
void record_sample(GBContext* ctx, int16_t left, int16_t right) {
    ++g_log.samples;
    g_log.sample_ctx = ctx;
    g_log.left = left;
    g_log.right = right;
}
// Does nothing; it only gives the serial slot a value that can be told from null.
void record_serial(GBContext*, uint8_t) {}

TEST(ContextCallbacks, InstallCopiesAllSlotsAndLoadsOnlyOnce) {
    g_log = {};
    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x03, 2));
    ASSERT_TRUE(ctx);
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = record_sample;
    callbacks.serial_byte = record_serial;
    callbacks.load_battery_ram = count_load;
    callbacks.save_battery_ram = count_save;
    callbacks.load_rtc_data = count_load;
    callbacks.save_rtc_data = count_save;

    // A null context or a null table must be ignored, without a crash and without touching the
    // slots already there.
    gb_set_platform_callbacks(nullptr, &callbacks);
    gb_set_platform_callbacks(ctx.get(), nullptr);
    EXPECT_EQ(ctx->callbacks.load_battery_ram, nullptr);

    gb_set_platform_callbacks(ctx.get(), &callbacks);
    EXPECT_EQ(std::memcmp(&ctx->callbacks, &callbacks, sizeof(callbacks)), 0);
    // Remembered rather than fixed at a number, because the point is only that the second
    // installation adds no further load.
    int loads_after_first = g_log.loads;

    // A second installation replaces every slot but must not read the battery again.
    callbacks.serial_byte = nullptr;
    gb_set_platform_callbacks(ctx.get(), &callbacks);
    EXPECT_EQ(ctx->callbacks.serial_byte, nullptr);
    EXPECT_EQ(g_log.loads, loads_after_first);
    // The cartridge has a battery, so destroying it with the slots still filled would call the
    // save callback after the test's checks.
    ctx->callbacks = GBPlatformCallbacks{};
}

TEST(ContextCallbacks, AudioSampleIsForwardedOnlyWhenTheSlotIsSet) {
    g_log = {};
    ContextPtr ctx = make_bare_context();
    ASSERT_TRUE(ctx);
    // With no slot set the sample is dropped, and a null context is accepted as well; neither may
    // reach the log.
    gb_audio_callback(ctx.get(), 1, 2);
    gb_audio_callback(nullptr, 1, 2);
    EXPECT_EQ(g_log.samples, 0);
    ctx->callbacks.audio_sample = record_sample;
    // A negative and a positive value, different on each side, so swapped channels or a lost sign
    // would show.
    gb_audio_callback(ctx.get(), -300, 512);
    EXPECT_EQ(g_log.samples, 1);
    EXPECT_EQ(g_log.sample_ctx, ctx.get());
    EXPECT_EQ(g_log.left, -300);
    EXPECT_EQ(g_log.right, 512);
}

TEST(ContextDestroy, RejectedLoadPrintsTheSuppressionLineAndSavesNothing) {
    g_log = {};
    // Ownership is released because the test destroys the context itself, inside the stderr
    // capture. A ContextPtr still holding it would free it a second time.
    GBContext* ctx = make_context(make_bank_stamped_image(2, 0x03, 2)).release();
    ASSERT_TRUE(ctx);
    ctx->callbacks.save_battery_ram = count_save;
    // Saving now would overwrite the player's stored data with the state left by a failed load, so
    // destruction must print the line and make no save, although the battery and the callback are
    // both there.
    ctx->persistence_rejected = 1;
    testing::internal::CaptureStderr();
    gb_context_destroy(ctx);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kSuppressionLine);
    EXPECT_EQ(g_log.saves, 0);
}

TEST(ContextDestroy, CartridgeWithoutBatteryIsNotSaved) {
    g_log = {};
    GBContext* ctx = make_context(make_bank_stamped_image(2, 0x02, 2)).release();
    ASSERT_TRUE(ctx);
    // There is RAM that could be saved, so the missing save is due to type 0x02 having no battery
    // and not to an absence of data.
    ASSERT_NE(ctx->eram, nullptr);
    ctx->callbacks.save_battery_ram = count_save;
    testing::internal::CaptureStderr();
    gb_context_destroy(ctx);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_log.saves, 0);
    gb_context_destroy(nullptr);
}

// Counts the call like count_save but reports failure, which destruction has to pass on.
bool refuse_save(GBContext*, const char*, const uint8_t*, size_t) {
    ++g_log.saves;
    return false;
}

// The driver ends a run non-zero when the player's progress was due to be saved and was not.
TEST(ContextDestroy, ReportsWhetherTheProgressWasKept) {
    using Save = bool (*)(GBContext*, const char*, const uint8_t*, size_t);
    struct Case {
        const char* name;
        uint8_t type;
        Save battery, clock;
        bool rejected, kept;
    };
    // One failed save is enough for a false result, even if the other succeeded. When nothing was
    // due, because there is no battery or no callback, the answer is true. The row without a
    // battery has a refusing callback, so it would turn false if that callback were asked.
    const Case cases[] = {
        {"battery saved", 0x03, count_save, nullptr, false, true},
        {"battery save failed", 0x03, refuse_save, nullptr, false, false},
        {"battery and clock saved", 0x10, count_save, count_save, false, true},
        {"clock save failed", 0x10, count_save, refuse_save, false, false},
        {"suppressed after a rejected load", 0x03, count_save, nullptr, true, false},
        {"no battery: nothing to keep", 0x02, refuse_save, nullptr, false, true},
        {"no save callback: nothing to keep", 0x03, nullptr, nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GBContext* ctx = make_context(make_bank_stamped_image(2, c.type, 2)).release();
        ASSERT_TRUE(ctx);
        ctx->callbacks.save_battery_ram = c.battery;
        ctx->callbacks.save_rtc_data = c.clock;
        ctx->persistence_rejected = c.rejected ? 1 : 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(gb_context_destroy(ctx), c.kept);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }
    // Nothing existed, so nothing was lost, and the answer is true.
    EXPECT_TRUE(gb_context_destroy(nullptr));
}

TEST(ContextBattery, TypeList) {
    const uint8_t battery[] = {0x03, 0x06, 0x09, 0x0D, 0x0F, 0x10, 0x13, 0x1B, 0x1E, 0x22, 0xFF};
    // All 256 type bytes are tried, so a type wrongly added fails as surely as one left out. The
    // counter is an int because an 8-bit one would never reach 256.
    for (int type = 0; type < 256; ++type) {
        bool expected =
            std::find(std::begin(battery), std::end(battery), type) != std::end(battery);
        EXPECT_EQ(gb_mbc_type_has_battery(uint8_t(type)), expected) << type;
    }
}

// ---------------------------------------------------------------------------------------------
// Trace set-up

// Restores the process-wide trace settings to "no traces" whatever a test did.
class ContextTrace : public testing::Test {
  protected:
    void TearDown() override {
        unsetenv("QUARN_PPU_TRACE");
        unsetenv("QUARN_PPU_TRACE_FRAMES");
        // The name is heap memory owned by the trace settings. It is freed and then set to null,
        // so the next user neither leaks it nor frees it again.
        std::free(quarn_ppu_trace_filename);
        quarn_ppu_trace_filename = nullptr;
        quarn_ppu_trace_start_frame = quarn_ppu_trace_end_frame = 0;
        // Marked as already loaded, so contexts created by later tests do not go back to the
        // environment.
        quarn_ppu_trace_config_loaded = 1;
        quarn_set_trace_file(nullptr);
        for (const std::string& path : paths_)
            std::remove(path.c_str());
    }
    // Notes the path for removal in TearDown and adds the process id, so test processes running
    // side by side do not share a file.
    std::string temp_path(const char* name) {
        std::string path = testing::TempDir() + "ctxmap_" + name + "_" + std::to_string(getpid());
        paths_.push_back(path);
        return path;
    }
    // Brings the settings back to those of a fresh process and then reads the environment once. A
    // null argument removes the variable, which is a different case from setting it to an empty
    // string.
    static void reload(const char* name, const char* frames) {
        std::free(quarn_ppu_trace_filename);
        quarn_ppu_trace_filename = nullptr;
        quarn_ppu_trace_start_frame = quarn_ppu_trace_end_frame = 0;
        // Needed for the call at the end to do anything: once this flag is set, the environment is
        // not read again.
        quarn_ppu_trace_config_loaded = 0;
        if (name)
            setenv("QUARN_PPU_TRACE", name, 1);
        else
            unsetenv("QUARN_PPU_TRACE");
        if (frames)
            setenv("QUARN_PPU_TRACE_FRAMES", frames, 1);
        else
            unsetenv("QUARN_PPU_TRACE_FRAMES");
        quarn_load_ppu_trace_config();
    }

  private:
    std::vector<std::string> paths_;
};

// A single number is both start and end. With a dash, each side is read up to its first non-digit,
// and a side without a number counts as 0: "12abc-3x" gives 12 and 3, "-5" gives 0 and 5, "5-"
// gives 5 and 0. In "10--5" the end side begins with a second dash and gives 0. Values too large
// for 64 bits stay at the maximum.
TEST_F(ContextTrace, FrameWindowParsing) {
    const struct {
        const char* frames;
        uint64_t start, end;
    } rows[] = {
        {nullptr, 0, 0},
        {"", 0, 0},
        {"7", 7, 7},
        {" 7", 7, 7},
        {"10-20", 10, 20},
        {"10- 20", 10, 20},
        {"-5", 0, 5},
        {"5-", 5, 0},
        {"abc", 0, 0},
        {"12abc-3x", 12, 3},
        {"10--5", 10, 0},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"99999999999999999999", UINT64_MAX, UINT64_MAX},
    };
    for (const auto& row : rows) {
        // The null row needs a text of its own, since it has no string to show.
        SCOPED_TRACE(row.frames ? row.frames : "(unset)");
        reload("trace.log", row.frames);
        EXPECT_EQ(quarn_ppu_trace_config_loaded, 1);
        ASSERT_NE(quarn_ppu_trace_filename, nullptr);
        EXPECT_STREQ(quarn_ppu_trace_filename, "trace.log");
        EXPECT_EQ(quarn_ppu_trace_start_frame, row.start);
        EXPECT_EQ(quarn_ppu_trace_end_frame, row.end);
    }
}

TEST_F(ContextTrace, EnvironmentIsReadOncePerProcess) {
    // The window is read even though the empty name turns the trace off, which gives the later
    // checks values to hold on to.
    reload("", "3-4");
    EXPECT_EQ(quarn_ppu_trace_filename, nullptr) << "an empty name is no name";
    // New values that must have no effect, because the flag says the environment has already been
    // read.
    setenv("QUARN_PPU_TRACE", "late.log", 1);
    setenv("QUARN_PPU_TRACE_FRAMES", "8", 1);
    quarn_load_ppu_trace_config();
    EXPECT_EQ(quarn_ppu_trace_filename, nullptr);
    EXPECT_EQ(quarn_ppu_trace_start_frame, 3u);
    EXPECT_EQ(quarn_ppu_trace_end_frame, 4u);
}

TEST_F(ContextTrace, CreateOpensThePictureTraceNamedByTheEnvironment) {
    std::string path = temp_path("ppu");
    // Cleared by hand without calling the loader, so it is the creation of the context that has to
    // read the environment.
    quarn_ppu_trace_config_loaded = 0;
    setenv("QUARN_PPU_TRACE", path.c_str(), 1);
    setenv("QUARN_PPU_TRACE_FRAMES", "3-9", 1);
    testing::internal::CaptureStderr();
    ContextPtr ctx = make_bare_context();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ctx);
    EXPECT_NE(ctx->ppu_trace_file, nullptr);
    // The two traces are independent: the picture trace alone is on.
    EXPECT_EQ(ctx->entry_trace_file, nullptr);
    EXPECT_EQ(err, "[QUARN] Tracing PPU state to " + path + " (frames 3-9)\n");
}

// Reads the whole file as text; used after the contexts are destroyed, when their buffered output
// has been written out.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ContextTrace, EntryTraceIsSharedBetweenLiveContexts) {
    std::string path = temp_path("entries");
    quarn_set_trace_file(path.c_str());
    testing::internal::CaptureStderr();
    ContextPtr first = make_bare_context();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QUARN] Tracing entry points to " + path + "\n");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->entry_trace_enabled, 1);
    ASSERT_NE(first->entry_trace_file, nullptr);
    // Written through the shared stream and not flushed here, so the text reaches the file at the
    // latest when the last user closes it.
    std::fputs("first\n", first->entry_trace_file);

    testing::internal::CaptureStderr();
    ContextPtr second = make_bare_context();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(second);
    // The second context gets the same stream. Opening the path again would cut off what the first
    // one wrote.
    EXPECT_EQ(second->entry_trace_file, first->entry_trace_file);
    // Must not close the stream, because the second context still writes to it on the next line.
    // Only when that one goes too is the file complete.
    first.reset();
    std::fputs("second\n", second->entry_trace_file);
    second.reset();
    EXPECT_EQ(read_file(path), "first\nsecond\n");

    // A context created after every user has gone starts a fresh file.
    testing::internal::CaptureStderr();
    // No user is left, so the path is opened anew and emptied. The two earlier lines are gone.
    ContextPtr third = make_bare_context();
    testing::internal::GetCapturedStderr();
    third.reset();
    EXPECT_EQ(read_file(path), "");
}

// A missing folder, or a FIFO that nobody reads (never waited on).
TEST_F(ContextTrace, UnopenableEntryTraceIsSilentlyOff) {
    const std::string fifo = testing::TempDir() + "ctx_trace_fifo_" + std::to_string(getpid());
    // Opening a FIFO for writing normally blocks until someone reads it. If creation waited here,
    // the test would hang instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("/nonexistent-ctxmap-dir/entries.log"), fifo}) {
        SCOPED_TRACE(path);
        quarn_set_trace_file(path.c_str());
        testing::internal::CaptureStderr();
        ContextPtr ctx = make_bare_context();
        // An unusable path is no error for the context: it is created without a message and with
        // the trace switched off.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->entry_trace_enabled, 0);
        EXPECT_EQ(ctx->entry_trace_file, nullptr);
    }
    // The FIFO was not made through temp_path, so TearDown does not know about it and it is
    // removed here.
    unlink(fifo.c_str());
}

} // namespace
