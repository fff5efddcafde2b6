/*
 * Pins the savestate file format byte for byte and checks that a load either restores the machine
 * or refuses the file and leaves the context as it was. The usual path is that make_state_context
 * builds a context around the shared image, run_machine fills it with recognisable values, save
 * writes a file, put patches bytes at offsets built from the constants below, and expect_loaded or
 * expect_rejected loads the result. Writer and reader need the same image, because the header
 * carries its size and hash. The saving and loading helpers capture stdout themselves, so their
 * callers must not have a capture open.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "audio/audio.h"
#include "clock.h"
#include "persistence.h"
#include "ppu/ppu.h"
#include "saves_fixture.h"
#include "savestate.h"
#include "staged_sink.h"
#include "test_context.h"

using namespace saves_test;
using testing::HasSubstr;

namespace {

// Section offsets in file order, each one the previous offset plus the size of the section that
// starts there, so a changed size moves everything behind it. With the sizes pinned in
// FileLayoutAndHeader, the memories between kEramAt and kPpuAt take 32768 + 32768 + 16384 + 160 +
// 127 + 129 = 82336 bytes.
constexpr size_t kCoreAt = GB_SAVESTATE_HEADER_SIZE;
constexpr size_t kEramAt = kCoreAt + GB_CORE_STATE_SIZE;
// Written as a number because the size of cartridge RAM comes from the cartridge, not the console.
// It has to agree with the image that state_image builds, or kWramAt and the offsets after it
// point into the wrong section.
constexpr size_t kEramSize = 32768;
constexpr size_t kWramAt = kEramAt + kEramSize;
constexpr size_t kVramAt = kWramAt + GB_WRAM_SIZE;
constexpr size_t kOamAt = kVramAt + GB_VRAM_SIZE;
constexpr size_t kHramAt = kOamAt + GB_OAM_SIZE;
constexpr size_t kIoAt = kHramAt + GB_HRAM_SIZE;
constexpr size_t kPpuAt = kIoAt + GB_IO_SIZE;
constexpr size_t kApuAt = kPpuAt + sizeof(GBPPU);
// The length of a file written with audio on. A context without audio writes no audio section, so
// its file ends at kApuAt.
constexpr size_t kFileSize = kApuAt + GB_SAVESTATE_APU_SIZE;

// Built once on first use and then shared, so the contexts made from it agree on image size and
// hash. A context around different bytes would be refused with the ROM mismatch line before a test
// reached the check it is about.
const std::vector<uint8_t>& state_image() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> bytes = make_bank_stamped_image(4, 0x10, 3);
        // 0x134 is where the title starts in a Game Boy cartridge header.
        std::memcpy(&bytes[0x134], "STATE", 5);
        return bytes;
    }();
    return image;
}

// A context (CGB native unless asked otherwise) with 32 KiB of cartridge RAM, a clock and
// (unless asked otherwise) audio.
ContextPtr make_state_context(bool audio = true, uint32_t model = 1, uint8_t compatibility = 0) {
    // The configuration has to be complete before gb_context_create, which takes it as its
    // argument. The model and compatibility values end up in the saved core record, where a load
    // compares them with those of the running context.
    GBConfig config{};
    config.model = model;
    config.cgb_compatibility_mode = compatibility;
    config.audio_enabled = audio ? 1 : 0;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    ContextPtr ctx(gb_context_create(&config));
    const std::vector<uint8_t>& image = state_image();
    // Whatever loading the image prints is captured and dropped, which keeps it out of the exact
    // stdout comparisons that the tests make later.
    testing::internal::CaptureStdout();
    gb_context_load_rom(ctx.get(), image.data(), image.size());
    testing::internal::GetCapturedStdout();
    gb_context_reset(ctx.get(), true);
    return ctx;
}

// A machine in the middle of things: every memory written, sound playing, the timer running,
// the picture unit part way through a line, and the bookkeeping fields set.
void run_machine(GBContext* ctx) {
    // Each memory gets its own pattern, so a section restored into the wrong memory or at a
    // shifted offset shows up in a comparison. The first bytes are 1 for cartridge RAM, 2 for work
    // RAM, 7 for video RAM, 16 for OAM and 0xC0 for high RAM. The context must have the full 32
    // KiB of cartridge RAM.
    for (size_t i = 0; i < kEramSize; ++i)
        ctx->eram[i] = uint8_t(i * 3 + 1);
    for (size_t i = 0; i < GB_WRAM_SIZE; ++i)
        ctx->wram[i] = uint8_t(i * 5 + 2);
    for (size_t i = 0; i < GB_VRAM_SIZE; ++i)
        ctx->vram[i] = uint8_t(i * 11 + 7);
    for (size_t i = 0; i < GB_OAM_SIZE; ++i)
        ctx->oam[i] = uint8_t(i + 16);
    for (size_t i = 0; i < GB_HRAM_SIZE; ++i)
        ctx->hram[i] = uint8_t(0xC0 - i);
    ctx->io[0x07] = 0x05; // timer on, fastest input
    // Sound power comes first, because the hardware ignores writes to the other sound control
    // registers while it is off. The writes to 0xFF14 and 0xFF23 have bit 7 set and so trigger
    // their channels. They follow the volume and period writes so that the channels start with
    // those settings.
    gb_audio_write(ctx, 0xFF26, 0x80);
    gb_audio_write(ctx, 0xFF24, 0x77);
    gb_audio_write(ctx, 0xFF25, 0xFF);
    gb_audio_write(ctx, 0xFF11, 0x80);
    gb_audio_write(ctx, 0xFF12, 0xF3);
    gb_audio_write(ctx, 0xFF13, 0x40);
    gb_audio_write(ctx, 0xFF14, 0x87);
    gb_audio_write(ctx, 0xFF21, 0xA1);
    gb_audio_write(ctx, 0xFF23, 0xC0);
    gb_tick(ctx, 123457);
    // These fields are set after the tick so that running the machine can't change them. The banks
    // are all different from one another and lie within the ranges a load accepts, since a state
    // saved from here must load again.
    ctx->rom_bank = 3, ctx->ram_bank = 2, ctx->wram_bank = 5, ctx->vram_bank = 1;
    // The live and latched clocks differ in seconds, minutes, hours and day, so mixing up the two
    // sets is noticed. The live day is 200 plus 256 for the low bit of the next byte, which makes
    // 456, and the latched day is 455.
    ctx->rtc = GBRtc{12, 34, 5, 200, 0x01, 11, 33, 4, 199, 0x01, 1, 4000, 1};
    gb_context_set_save_id(ctx, "StateGame");
    std::strcpy(ctx->config.policy_id, "policy");
    ctx->hotspots[2] = GBInterpreterHotspot{1, 0, 7, 0x4567, 0, 10, 200, 3000, 40000};
    ctx->interpreter_entries = 17;
    ctx->total_fallbacks = 99;
    ctx->coverage_gap_address = 0x1234;
    ctx->first_fallback_bank = 2;
    ctx->lcd_transitions = 6;
    // Needs more than 32 bits, so a counter cut to 32 bits on its way through the file would come
    // back as 0.
    ctx->total_lcd_spans = 1ull << 40;
}

// Requires the save to succeed and to print exactly one line, then returns the full path so that
// callers can go on to read, patch or load the file. GoogleTest allows one stdout capture at a
// time, so this must not be called while another is open.
std::string save(GBContext* ctx, const TempFolder& folder, const char* name = "state.bin") {
    const std::string path = folder.file(name);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gb_context_save_state_file(ctx, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[QUARN] Saved state to " + path + "\n");
    return path;
}

// Overwrites bytes in place, lowest byte first, as the file stores its numbers: 641 in two bytes
// becomes 0x81, 0x02. The range from at to at + size must already lie inside the vector, so
// patches go in before a file is cut short.
void put(std::vector<uint8_t>& file, size_t at, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i)
        file[at + i] = uint8_t(value >> (8 * i));
}

// ---- Format
// -----------------------------------------------------------------------------------------

TEST(Savestate, RomHashIsFnv1a64) {
    // No input leaves the 64-bit FNV-1a offset basis unchanged, and a null pointer is allowed with
    // size 0. The second value is the published result for the single letter "a", which also fixes
    // the order of the xor and the multiplication.
    EXPECT_EQ(quarn_savestate_rom_hash(nullptr, 0), 0xCBF29CE484222325ull);
    const uint8_t a = 'a';
    EXPECT_EQ(quarn_savestate_rom_hash(&a, 1), 0xAF63DC4C8601EC8Cull);
}

// The offsets pin the file format; the values are distinct per field.
TEST(Savestate, CoreStateRecordOffsets) {
    // One field of the record: where it must be stored, how many bytes it takes, and a setter that
    // writes a number into the matching context member.
    struct Row {
        size_t offset;
        size_t size;
        std::function<void(GBContext*, uint64_t)> set;
    };
// The size comes from the member itself. The null pointer is never dereferenced, because sizeof
// does not evaluate its operand. The cast in the setter lets one 64-bit value serve members of
// different widths, including nested ones such as dma.active.
#define ROW(at, field)                                                                             \
    Row {                                                                                          \
        at, sizeof(static_cast<GBContext*>(nullptr)->field),                                       \
            [](GBContext* c, uint64_t v) { c->field = static_cast<decltype(c->field)>(v); }        \
    }
    // Two blocks are left out here and checked separately below: 32 to 351, holding the
    // configuration (256 bytes) and the save identifier (64), and 608 to 1247, holding 16 hotspot
    // entries of 40 bytes. Moving a field in the record breaks its row, and files already written
    // would be read wrongly in the same way.
    const Row rows[] = {
        ROW(0, f),
        ROW(1, a),
        ROW(2, c),
        ROW(3, b),
        ROW(4, e),
        ROW(5, d),
        ROW(6, l),
        ROW(7, h),
        ROW(8, sp),
        ROW(10, pc),
        ROW(12, f_z),
        ROW(13, f_n),
        ROW(14, f_h),
        ROW(15, f_c),
        ROW(16, ime),
        ROW(17, ime_pending),
        ROW(18, halted),
        ROW(19, stopped),
        ROW(20, stop_mode_active),
        ROW(21, halt_bug),
        ROW(22, single_step),
        ROW(23, cgb_double_speed),
        ROW(24, cgb_system_cycle_remainder),
        ROW(352, rom_bank),
        ROW(354, ram_bank),
        ROW(355, wram_bank),
        ROW(356, vram_bank),
        ROW(357, mbc_type),
        ROW(358, ram_enabled),
        ROW(359, mbc_mode),
        ROW(360, rom_bank_low),
        ROW(361, rom_bank_upper),
        ROW(362, mbc1_multicart),
        ROW(363, rtc_mode),
        ROW(364, rtc_reg),
        ROW(365, last_joypad),
        ROW(366, fallback_taken),
        ROW(368, fallback_bank),
        ROW(370, coverage_gap),
        ROW(371, coverage_gap_opcode),
        ROW(372, coverage_gap_bank),
        ROW(374, first_fallback_bank),
        ROW(376, last_fallback_bank),
        ROW(378, fallback_address),
        ROW(380, first_fallback_address),
        ROW(382, last_fallback_address),
        ROW(384, div_counter),
        ROW(386, tima_reload),
        ROW(388, dma.active),
        ROW(389, dma.start_pending),
        ROW(390, dma.source_high),
        ROW(391, dma.active_source_high),
        ROW(392, dma.progress),
        ROW(394, dma.cycles_remaining),
        ROW(396, dma.start_delay),
        ROW(398, hdma.source),
        ROW(400, hdma.dest),
        ROW(402, hdma.blocks_remaining),
        ROW(403, hdma.active),
        ROW(404, hdma.hblank_mode),
        ROW(406, stall_cycles),
        ROW(408, stall_active),
        ROW(412, serial_active),
        ROW(413, serial_fast_clock),
        ROW(416, serial_cycles_remaining),
        ROW(424, rtc.s),
        ROW(425, rtc.m),
        ROW(426, rtc.h),
        ROW(427, rtc.dl),
        ROW(428, rtc.dh),
        ROW(429, rtc.latched_s),
        ROW(430, rtc.latched_m),
        ROW(431, rtc.latched_h),
        ROW(432, rtc.latched_dl),
        ROW(433, rtc.latched_dh),
        ROW(434, rtc.latch_state),
        ROW(440, rtc.last_time),
        ROW(448, rtc.active),
        ROW(456, cycles),
        ROW(464, total_cycles),
        ROW(472, frame_cycles),
        ROW(476, last_sync_cycles),
        ROW(480, cycle_budget),
        ROW(484, cycle_budget_start),
        ROW(488, frame_done),
        ROW(489, lcd_off),
        ROW(492, lcd_off_start_cycles),
        ROW(496, lcd_off_start_frame_cycles),
        ROW(500, lcd_off_cycles),
        ROW(504, lcd_transitions),
        ROW(508, lcd_spans),
        ROW(512, last_lcd_off_span),
        ROW(520, total_lcd_off_cycles),
        ROW(528, total_lcd_transitions),
        ROW(536, total_lcd_spans),
        ROW(544, frame_fallbacks),
        ROW(552, total_fallbacks),
        ROW(560, interpreter_entries),
        ROW(568, interpreter_instructions),
        ROW(576, interpreter_cycles),
        ROW(584, interp_instr),
        ROW(592, interp_cycles),
        ROW(600, coverage_gap_address),
        ROW(1248, completed_frames),
    };
#undef ROW
    // Allocated as plain zeroed memory instead of through gb_context_create, so members that no
    // line below sets are known to be 0. For the same reason it is released with std::free at the
    // end.
    auto ctx = static_cast<GBContext*>(std::calloc(1, sizeof(GBContext)));
    // Every byte of every field distinct from its neighbours: value bytes count up from the offset.
    auto value_at = [](size_t offset, size_t size) {
        // Each byte is its own offset plus one, modulo 256. For offset 352 and size 2 the bytes
        // are 0x61 and 0x62, since 352 + 1 = 353 and 353 - 256 = 97, giving the value 0x6261. A
        // field stored one byte off therefore reads back as a different number.
        uint64_t v = 0;
        for (size_t i = 0; i < size; ++i)
            v |= uint64_t(uint8_t(offset + i + 1)) << (8 * i);
        return v;
    };
    for (const Row& row : rows)
        row.set(ctx, value_at(row.offset, row.size));
    // Filling the whole structure, padding included, lets the 256 bytes be compared as one block
    // further down.
    std::memset(&ctx->config, 0xC5, sizeof(ctx->config));
    // Both strings end in their last byte here, so a step that terminates them on the way through
    // the record changes nothing and the comparisons below stay exact.
    ctx->config.policy_id[sizeof(ctx->config.policy_id) - 1] = '\0';
    ctx->config.sha256[sizeof(ctx->config.sha256) - 1] = '\0';
    std::memset(ctx->save_id, 'S', sizeof(ctx->save_id) - 1);
    // The 0xEE and 0xEEEE members are not kept: the expected bytes below have zeros in their
    // places. The remaining members hold small distinct numbers so that their positions can be
    // read off directly.
    ctx->hotspots[1] = GBInterpreterHotspot{1, 0xEE, 0x0203, 0x0405, 0xEEEE, 6, 7, 8, 9};
    // This member and the next one are outside the record. They are set to non-zero values here so
    // that the checks on the restored context can show that they did not travel with it.
    ctx->persistence_rejected = 1;
    ctx->audio_pending_cycles = 77;

    GBCoreState state;
    // Filled with a non-zero byte first, so a gap that the capture fails to write shows up as
    // 0xAA. Stray bytes in gaps would make two saves of the same machine differ.
    std::memset(&state, 0xAA, sizeof(state));
    quarn_capture_core_state(ctx, &state);
    // Marks which bytes of the record belong to a known field. What remains unmarked after the
    // rows and the two blocks is padding, and must be zero.
    std::vector<bool> covered(GB_CORE_STATE_SIZE);
    auto cover = [&](size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i)
            covered[i] = true;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        // Put together lowest byte first, so the expected byte order is that of the file and does
        // not depend on the host running the test.
        uint64_t stored = 0;
        for (size_t i = 0; i < row.size; ++i)
            stored |= uint64_t(state.bytes[row.offset + i]) << (8 * i);
        EXPECT_EQ(stored, value_at(row.offset, row.size));
        cover(row.offset, row.size);
    }
    EXPECT_EQ(std::memcmp(state.bytes + 32, &ctx->config, 256), 0);
    EXPECT_EQ(std::memcmp(state.bytes + 288, ctx->save_id, 64), 0);
    // Entry 1 of the hotspot table, at 608 + 40 = 648. The 16-bit members show the byte order:
    // 0x0203 is stored as 3, 2 and 0x0405 as 5, 4. The four counters take eight bytes each,
    // starting at 8, 16, 24 and 32.
    const uint8_t hotspot[40] = {1, 0, 3, 2, 5, 4, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0,
                                 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(state.bytes + 608 + 40, hotspot, sizeof(hotspot)), 0);
    cover(32, 256 + 64);
    cover(608, 16 * 40);
    for (size_t i = 0; i < GB_CORE_STATE_SIZE; ++i)
        if (!covered[i]) {
            EXPECT_EQ(state.bytes[i], 0) << "offset " << i;
        }

    // Restoring puts back exactly the fields of the record.
    auto restored = static_cast<GBContext*>(std::calloc(1, sizeof(GBContext)));
    // Capturing the restored context again must give the same bytes, which shows that restore
    // reads each field from the place where capture put it.
    quarn_restore_core_state(restored, &state);
    GBCoreState again;
    quarn_capture_core_state(restored, &again);
    EXPECT_EQ(std::memcmp(&again, &state, sizeof(state)), 0);
    EXPECT_EQ(restored->persistence_rejected, 0);
    EXPECT_EQ(restored->audio_pending_cycles, 0u);
    std::free(restored);
    std::free(ctx);
}

TEST(Savestate, FileLayoutAndHeader) {
    TempFolder folder;
    ContextPtr ctx = make_state_context();
    const std::vector<uint8_t> file = read_file(save(ctx.get(), folder));
    // Fatal on purpose: the comparisons below read at fixed offsets and would run past the end of
    // a shorter file.
    ASSERT_EQ(file.size(), kFileSize);
    const uint8_t header[] = {'G', 'B', 'S', 'V', 9, 0, 0, 0};
    EXPECT_EQ(std::memcmp(file.data(), header, sizeof(header)), 0);
    // The ten 32-bit header fields from offset 16, in order: image, cartridge RAM, work RAM, video
    // RAM, OAM, high RAM, I/O, picture unit, audio unit, and a last one that is zero. Plain
    // numbers stand here so that a changed structure size fails this test instead of silently
    // changing the format. Field 8, the audio unit, sits at 16 + 4 * 8 = 48, the offset that the
    // rejection table patches.
    const uint32_t sizes[] = {uint32_t(state_image().size()),
                              uint32_t(kEramSize),
                              32768,
                              16384,
                              160,
                              127,
                              129,
                              161520,
                              192,
                              0};
    for (size_t i = 0; i < 10; ++i) {
        uint32_t stored;
        std::memcpy(&stored, file.data() + 16 + 4 * i, 4);
        EXPECT_EQ(stored, sizes[i]) << "header field " << i;
    }
    uint64_t hash;
    std::memcpy(&hash, file.data() + 8, 8);
    EXPECT_EQ(hash, quarn_savestate_rom_hash(state_image().data(), state_image().size()));
    EXPECT_EQ(std::memcmp(file.data() + kPpuAt, ctx->ppu, sizeof(GBPPU)), 0);
    EXPECT_EQ(std::memcmp(file.data() + kApuAt, ctx->apu, sizeof(GBAPU)), 0);
}

// ---- Round trip
// -------------------------------------------------------------------------------------

TEST(Savestate, LoadIntoAFreshContextRestoresEverything) {
    TempFolder folder;
    ContextPtr source = make_state_context();
    run_machine(source.get());
    const std::string first = save(source.get(), folder, "a.state");
    ASSERT_EQ(source->audio_pending_cycles, 0u); // the save brought the audio unit up to date

    ContextPtr target = make_state_context();
    // A load keeps the identifier of the running context, so without this the core records
    // compared below would differ in their identifier bytes.
    gb_context_set_save_id(target.get(), "StateGame"); // the same game
    // These members are given values that a fresh context would not be expected to hold, so the
    // test can tell a member left alone from one that was overwritten. The pending audio cycles
    // are the exception among them: the load has to clear those.
    target->persistence_rejected = 1;
    target->perf_counters.counters[3] = 42;
    target->fallback_site_count = 5;
    target->audio_pending_cycles = 1234;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_state_file(target.get(), first.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[QUARN] Loaded state from " + first + "\n");

    GBCoreState expected, restored;
    quarn_capture_core_state(source.get(), &expected);
    quarn_capture_core_state(target.get(), &restored);
    EXPECT_EQ(std::memcmp(&expected, &restored, sizeof(expected)), 0);
    // The memories and unit records are compared one by one and the raw context record is left
    // out. It contains pointers and members of the current run, which rightly differ between two
    // contexts.
    ContextBytes a = context_bytes(source.get()), b = context_bytes(target.get());
    EXPECT_EQ(a.eram, b.eram);
    EXPECT_EQ(a.wram, b.wram);
    EXPECT_EQ(a.vram, b.vram);
    EXPECT_EQ(a.oam, b.oam);
    EXPECT_EQ(a.hram, b.hram);
    EXPECT_EQ(a.io, b.io);
    EXPECT_EQ(a.ppu, b.ppu);
    EXPECT_EQ(a.apu, b.apu);

    // What the file does not hold stays this run's; the lazy audio span restarts here.
    EXPECT_EQ(target->persistence_rejected, 1);
    EXPECT_EQ(target->perf_counters.counters[3], 42u);
    EXPECT_EQ(target->fallback_site_count, 5);
    EXPECT_EQ(target->audio_pending_cycles, 0u);
    EXPECT_EQ(target->audio_cycles_until_sample, 0u);
    EXPECT_EQ(target->audio_span_div, source->div_counter);
    EXPECT_EQ(target->audio_span_remainder, source->cgb_system_cycle_remainder & 1);
    EXPECT_EQ(target->audio_span_double_speed, source->cgb_double_speed ? 1 : 0);

    // Saving the loaded context gives the same file; both run on identically.
    const std::string second = save(target.get(), folder, "b.state");
    EXPECT_EQ(read_file(first), read_file(second));
    // Running both on finds state that matters but is missing from the file: the two machines
    // would drift apart even though they looked equal right after the load.
    gb_tick(source.get(), 50000);
    gb_tick(target.get(), 50000);
    quarn_capture_core_state(source.get(), &expected);
    quarn_capture_core_state(target.get(), &restored);
    EXPECT_EQ(std::memcmp(&expected, &restored, sizeof(expected)), 0);
    EXPECT_EQ(context_bytes(source.get()).apu, context_bytes(target.get()).apu);
    EXPECT_EQ(context_bytes(source.get()).ppu, context_bytes(target.get()).ppu);
    // Put back before the context is released, so that its teardown does not see the value planted
    // by this test.
    target->persistence_rejected = 0;
}

// ---- Rejections: every one leaves the context exactly as it was
// ----------------------------------

struct Patch {
    // An offset from the start of the file, not from the start of a section.
    size_t at;
    uint64_t value;
    size_t size;
};

// Compares a full byte image from before and after, including the raw context record, so a load
// that had swapped a buffer pointer or changed one counter before giving up would be caught. The
// error line must match exactly, with nothing on stdout. Because the context is proven unchanged,
// the tables can use one context for all their rows.
void expect_rejected(GBContext* ctx, const std::string& path, const std::string& line) {
    const ContextBytes before = context_bytes(ctx);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_load_state_file(ctx, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(context_bytes(ctx) == before) << "the context changed";
}

// Unlike a refused load, this changes the context, so a later check that needs a known starting
// state has to build a new one.
void expect_loaded(GBContext* ctx, const std::string& path) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gb_context_load_state_file(ctx, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[QUARN] Loaded state from " + path + "\n");
}

// Loaded when `accepted`, else refused with the data line and the context untouched.
void expect_verdict(GBContext* ctx, const std::string& path, bool accepted) {
    if (accepted)
        expect_loaded(ctx, path);
    else
        expect_rejected(ctx, path, "[QUARN] Failed to load savestate data: " + path + "\n");
}

TEST(Savestate, HeaderAndSizeRejectionsTable) {
    TempFolder folder;
    ContextPtr source = make_state_context();
    run_machine(source.get());
    const std::vector<uint8_t> good = read_file(save(source.get(), folder, "good.state"));
    ContextPtr ctx = make_state_context();
    const std::string path = folder.file("bad.state");
    // Each row patches a good file, sets its length and names the expected error, with %s standing
    // for the path. The header fields end at 16 + 10 * 4 = 56, so 55 bytes cut the last one. Rows
    // that patch the header keep the full length, so only the patched field can cause the refusal.
    // Rows that shorten the file leave its contents valid, so the failure must come from reading
    // the data.
    const struct {
        const char* name;
        std::vector<Patch> patches;
        size_t length;
        std::string line;
    } rows[] = {
        {"empty file", {}, 0, "[QUARN] Failed to read savestate header: %s\n"},
        {"short header", {}, 55, "[QUARN] Failed to read savestate header: %s\n"},
        {"magic", {{0, 'X', 1}}, kFileSize, "[QUARN] Savestate has invalid magic: %s\n"},
        {"version 8",
         {{4, 8, 4}},
         kFileSize,
         "[QUARN] Savestate version mismatch for %s (got 8, expected 9)\n"},
        {"version 10",
         {{4, 10, 4}},
         kFileSize,
         "[QUARN] Savestate version mismatch for %s (got 10, expected 9)\n"},
        {"image size", {{16, 0x10001, 4}}, kFileSize, "[QUARN] Savestate ROM mismatch for %s\n"},
        {"hash bit",
         {{8, uint64_t(good[8] ^ 1), 1}},
         kFileSize,
         "[QUARN] Savestate ROM mismatch for %s\n"},
        {"cartridge RAM size",
         {{20, 8192, 4}},
         kFileSize,
         "[QUARN] Savestate memory layout mismatch for %s\n"},
        {"work RAM size",
         {{24, 4096, 4}},
         kFileSize,
         "[QUARN] Savestate memory layout mismatch for %s\n"},
        {"video RAM size",
         {{28, 8192, 4}},
         kFileSize,
         "[QUARN] Savestate memory layout mismatch for %s\n"},
        {"OAM size",
         {{32, 161, 4}},
         kFileSize,
         "[QUARN] Savestate memory layout mismatch for %s\n"},
        {"high RAM size",
         {{36, 128, 4}},
         kFileSize,
         "[QUARN] Savestate memory layout mismatch for %s\n"},
        {"I/O size",
         {{40, 128, 4}},
         kFileSize,
         "[QUARN] Savestate memory layout mismatch for %s\n"},
        {"picture unit size",
         {{44, sizeof(GBPPU) - 1, 4}},
         kFileSize,
         "[QUARN] Savestate PPU layout mismatch for %s\n"},
        {"audio unit size",
         {{48, GB_SAVESTATE_APU_SIZE + 1, 4}},
         kFileSize,
         "[QUARN] Savestate APU layout mismatch for %s\n"},
        {"picture unit absent",
         {{44, 0, 4}},
         kFileSize,
         "[QUARN] Savestate PPU layout mismatch for %s\n"},
        {"audio unit absent",
         {{48, 0, 4}},
         kFileSize,
         "[QUARN] Savestate APU layout mismatch for %s\n"},
        {"header only", {}, kCoreAt, "[QUARN] Failed to load savestate data: %s\n"},
        {"inside the core record",
         {},
         kCoreAt + 1000,
         "[QUARN] Failed to load savestate data: %s\n"},
        // Each later section missing, and each cut one byte short.
        {"no cartridge RAM", {}, kEramAt, "[QUARN] Failed to load savestate data: %s\n"},
        {"short cartridge RAM",
         {},
         kEramAt + kEramSize - 1,
         "[QUARN] Failed to load savestate data: %s\n"},
        {"no work RAM", {}, kWramAt, "[QUARN] Failed to load savestate data: %s\n"},
        {"short work RAM", {}, kVramAt - 1, "[QUARN] Failed to load savestate data: %s\n"},
        {"no video RAM", {}, kVramAt, "[QUARN] Failed to load savestate data: %s\n"},
        {"short video RAM", {}, kOamAt - 1, "[QUARN] Failed to load savestate data: %s\n"},
        {"no OAM", {}, kOamAt, "[QUARN] Failed to load savestate data: %s\n"},
        {"short OAM", {}, kHramAt - 1, "[QUARN] Failed to load savestate data: %s\n"},
        {"no high RAM", {}, kHramAt, "[QUARN] Failed to load savestate data: %s\n"},
        {"short high RAM", {}, kIoAt - 1, "[QUARN] Failed to load savestate data: %s\n"},
        {"no I/O", {}, kIoAt, "[QUARN] Failed to load savestate data: %s\n"},
        {"short I/O", {}, kPpuAt - 1, "[QUARN] Failed to load savestate data: %s\n"},
        {"no picture unit", {}, kPpuAt, "[QUARN] Failed to load savestate data: %s\n"},
        {"short picture unit", {}, kApuAt - 1, "[QUARN] Failed to load savestate data: %s\n"},
        {"no audio unit", {}, kApuAt, "[QUARN] Failed to load savestate data: %s\n"},
        {"one byte short of the audio record",
         {},
         kFileSize - 1,
         "[QUARN] Failed to load savestate data: %s\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new copy for each row, so the patches of one row do not carry over to the next.
        std::vector<uint8_t> file = good;
        for (const Patch& p : row.patches)
            put(file, p.at, p.value, p.size);
        // Cutting comes after patching, because put writes into existing bytes only.
        file.resize(row.length);
        write_file(path, file);
        char line[512];
        std::snprintf(line, sizeof(line), row.line.c_str(), path.c_str());
        expect_rejected(ctx.get(), path, line);
    }
    expect_rejected(ctx.get(), folder.file("missing.state"),
                    "[QUARN] Failed to open savestate for reading: " +
                        folder.file("missing.state") + ": No such file or directory\n");
    // Only a regular file is read: a FIFO is never waited on, a folder or device never read.
    ASSERT_EQ(mkfifo(folder.file("pipe.state").c_str(), 0600), 0);
    for (const std::string& path :
         {folder.file("pipe.state"), folder.path(), std::string("/dev/null")})
        expect_rejected(ctx.get(), path,
                        "[QUARN] Failed to open savestate for reading: " + path +
                            ": not a regular file\n");

    // Bytes after the last part are ignored.
    std::vector<uint8_t> longer = good;
    // Another 100 bytes follow a complete file. The context has survived every refusal above, so
    // this load also shows that it is still usable.
    longer.resize(good.size() + 100, 0xEE);
    write_file(path, longer);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gb_context_load_state_file(ctx.get(), path.c_str()));
    testing::internal::GetCapturedStdout();
}

// Without cartridge RAM that section is empty, and a file cut right behind the core record first
// runs short at work RAM. The larger image used elsewhere can't show this, since there the same
// cut already fails at cartridge RAM.
TEST(Savestate, HeaderAndCoreRecordOnlyFailsAtTheWorkRamRead) {
    TempFolder folder;
    GBConfig config{};
    ContextPtr ctx(gb_context_create(&config));
    const std::vector<uint8_t> image = make_bank_stamped_image(2, 0x01);
    gb_context_load_rom(ctx.get(), image.data(), image.size());
    // The premise of the test: if this image brought cartridge RAM with it, the cut below would be
    // testing a different read.
    ASSERT_EQ(ctx->eram, nullptr);
    const std::string path = save(ctx.get(), folder);
    std::vector<uint8_t> file = read_file(path);
    file.resize(kCoreAt + GB_CORE_STATE_SIZE);
    write_file(path, file);
    expect_rejected(ctx.get(), path, "[QUARN] Failed to load savestate data: " + path + "\n");
}

TEST(Savestate, AudioPresenceMustMatch) {
    TempFolder folder;
    ContextPtr with_audio = make_state_context(true);
    ContextPtr without_audio = make_state_context(false);
    const std::string a = save(with_audio.get(), folder, "audio.state");
    const std::string b = save(without_audio.get(), folder, "silent.state");
    // The silent file is shorter by exactly the audio section. Both directions are refused by the
    // layout check, so a state with audio does not load into a run without it by dropping the
    // section, nor the other way round by leaving the unit as it was.
    EXPECT_EQ(read_file(b).size(), kFileSize - GB_SAVESTATE_APU_SIZE);
    expect_rejected(without_audio.get(), a,
                    "[QUARN] Savestate APU layout mismatch for " + a + "\n");
    expect_rejected(with_audio.get(), b, "[QUARN] Savestate APU layout mismatch for " + b + "\n");
}

TEST(Savestate, InvalidFieldRejectionsTable) {
    TempFolder folder;
    ContextPtr source = make_state_context();
    run_machine(source.get());
    const std::vector<uint8_t> good = read_file(save(source.get(), folder, "good.state"));
    ContextPtr ctx = make_state_context();
    const std::string path = folder.file("bad.state");
    const std::string line = "[QUARN] Failed to load savestate data: " + path + "\n";
    // These three turn an offset inside a section into an offset in the file. The default sizes
    // suit the usual field of each section: one byte for the core record and the picture unit,
    // four for the audio unit.
    auto core = [](size_t offset, uint64_t value, size_t size = 1) {
        return Patch{kCoreAt + offset, value, size};
    };
    auto ppu = [](size_t offset, uint64_t value, size_t size = 1) {
        return Patch{kPpuAt + offset, value, size};
    };
    auto apu = [](size_t offset, uint64_t value, size_t size = 4) {
        return Patch{kApuAt + offset, value, size};
    };
    // Each file has a valid header and full length, so the refusal can only come from a check on
    // the values. Many rows sit one step past a limit, such as 641 DMA cycles where 160 bytes at 4
    // cycles make 640. The two clock rows patch both counters so that their distance is exact:
    // 1000000 - 929775 = 70225, one more than the 154 * 456 = 70224 cycles of a frame.
    const struct {
        const char* name;
        std::vector<Patch> patches;
    } rows[] = {
        {"flag byte f_z 2", {core(12, 2)}},
        {"ime 2", {core(16, 2)}},
        {"cycle remainder 2", {core(24, 2)}},
        {"model 2", {core(32, 2, 4)}},
        {"DMG", {core(32, 0, 4)}},
        {"compatibility mode", {core(36, 1)}},
        {"rom_bank 0x200", {core(352, 0x200, 2)}},
        {"ram_bank 16", {core(354, 16)}},
        {"wram_bank 8", {core(355, 8)}},
        {"wram_bank 255", {core(355, 255)}},
        {"vram_bank 2", {core(356, 2)}},
        {"mbc_type of another cartridge", {core(357, 0x03)}},
        {"ram_enabled 2", {core(358, 2)}},
        {"mbc1_multicart on an MBC3", {core(362, 1)}},
        {"rtc_reg 5", {core(364, 5)}},
        {"rtc_reg 0x0D", {core(364, 0x0D)}},
        {"tima_reload 5", {core(386, 5)}},
        {"tima_reload 0x85", {core(386, 0x85)}},
        {"dma.active 2", {core(388, 2)}},
        {"dma.progress 0xA1", {core(392, 0xA1)}},
        {"dma.cycles_remaining 641", {core(394, 641, 2)}},
        {"dma.start_delay 9", {core(396, 9)}},
        {"hdma.dest below video RAM", {core(400, 0x7FF0, 2)}},
        {"hdma.dest past video RAM", {core(400, 0xA010, 2)}},
        {"hdma.blocks_remaining 0x81", {core(402, 0x81)}},
        {"stall_active 2", {core(408, 2)}},
        {"picture unit a frame and a cycle behind",
         {core(456, 1000000, 8), core(476, 1000000 - 70225, 4)}},
        {"picture unit ahead of the clock", {core(456, 1000000, 8), core(476, 1000001, 4)}},
        {"serial_cycles_remaining 4097", {core(416, 4097, 4)}},
        {"rtc.latch_state 2", {core(434, 2)}},
        {"rtc.last_time a whole second", {core(440, 0x400000, 8)}},
        {"rtc.active 2", {core(448, 2)}},
        {"frame_done 2", {core(488, 2)}},
        {"ppu mode 4", {ppu(offsetof(GBPPU, mode), 4, 4)}},
        {"ppu stat_mode 4", {ppu(offsetof(GBPPU, stat_mode), 4)}},
        {"ppu stat_irq_mode 4", {ppu(offsetof(GBPPU, stat_irq_mode), 4)}},
        {"ppu ly 154", {ppu(offsetof(GBPPU, ly), 154)}},
        {"ppu line 200", {ppu(offsetof(GBPPU, line), 200)}},
        {"ppu pixel_x 161", {ppu(offsetof(GBPPU, pixel_x), 161, 2)}},
        {"ppu line_sprite_count 11", {ppu(offsetof(GBPPU, line_sprite_count), 11)}},
        {"ppu sprite index 40", {ppu(offsetof(GBPPU, line_sprite_oam_index) + 9, 40)}},
        {"ppu lcd_startup_phase 4", {ppu(offsetof(GBPPU, lcd_startup_phase), 4)}},
        {"ppu mode_cycles 457", {ppu(offsetof(GBPPU, mode_cycles), 457, 4)}},
        {"ppu hblank_length 457", {ppu(offsetof(GBPPU, hblank_length), 457, 2)}},
        {"ppu draw_length 457", {ppu(offsetof(GBPPU, draw_length), 457, 2)}},
        {"apu ch1_length 65", {apu(offsetof(GBAPU, ch1_length), 65)}},
        {"apu ch3_wave_pos 32", {apu(offsetof(GBAPU, ch3_wave_pos), 32)}},
        {"apu frame_sequencer_step 8", {apu(offsetof(GBAPU, frame_sequencer_step), 8)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> file = good;
        for (const Patch& p : row.patches)
            put(file, p.at, p.value, p.size);
        write_file(path, file);
        expect_rejected(ctx.get(), path, line);
    }
}

// The edges of each range load, and the machine runs on from them.
TEST(Savestate, RangeEdgesAreAccepted) {
    TempFolder folder;
    ContextPtr source = make_state_context();
    run_machine(source.get());
    const std::vector<uint8_t> good = read_file(save(source.get(), folder, "good.state"));
    const std::string path = folder.file("edge.state");
    // The counterparts of the rejection rows: 0x84 loads where 0x85 is refused, 0x0C where 0x0D
    // is, 4096 where 4097 is, and 0x3FFFFF where 0x400000 is. Tightening a check by one step would
    // break this test, and loosening it by one would break the other.
    const std::vector<Patch> edges = {
        {kCoreAt + 355, 7, 1},
        {kCoreAt + 355, 0, 1},
        {kCoreAt + 356, 1, 1},
        {kCoreAt + 386, 0x84, 1},
        {kCoreAt + 400, 0xA000, 2},
        {kCoreAt + 402, 0x80, 1},
        {kCoreAt + 364, 0x0C, 1},
        {kCoreAt + 416, 4096, 4},
        {kCoreAt + 440, 0x3FFFFF, 8},
        {kCoreAt + 476, uint32_t(source->cycles - 70224), 4}, // a whole frame to catch up
        {kPpuAt + offsetof(GBPPU, ly), 153, 1},
        {kPpuAt + offsetof(GBPPU, pixel_x), 160, 2},
        {kPpuAt + offsetof(GBPPU, line_sprite_count), 10, 1},
    };
    for (const Patch& p : edges) {
        SCOPED_TRACE(p.at);
        std::vector<uint8_t> file = good;
        put(file, p.at, p.value, p.size);
        write_file(path, file);
        // A successful load changes the context, so each edge starts from a new one.
        ContextPtr ctx = make_state_context();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(gb_context_load_state_file(ctx.get(), path.c_str()));
        testing::internal::GetCapturedStdout();
        // Two whole frames, 2 * 70224 cycles. An edge value has to be one the machine can continue
        // from, not merely one that the load lets through.
        gb_tick(ctx.get(), 140448);
    }
}

TEST(Savestate, StringsFromTheFileAreTerminated) {
    TempFolder folder;
    ContextPtr source = make_state_context();
    std::vector<uint8_t> file = read_file(save(source.get(), folder, "good.state"));
    const std::string path = folder.file("strings.state");
    // Fills both arrays to their last byte, leaving no terminator in the file.
    std::memset(&file[kCoreAt + 32 + offsetof(GBConfig, policy_id)], 'p',
                sizeof(GBConfig::policy_id));
    std::memset(&file[kCoreAt + 32 + offsetof(GBConfig, sha256)], 's', sizeof(GBConfig::sha256));
    write_file(path, file);
    ContextPtr ctx = make_state_context();
    expect_loaded(ctx.get(), path);
    // One less than the array size means that the last byte was replaced by the terminator and the
    // characters before it were kept.
    EXPECT_EQ(std::strlen(ctx->config.policy_id), sizeof(GBConfig::policy_id) - 1);
    EXPECT_EQ(std::strlen(ctx->config.sha256), sizeof(GBConfig::sha256) - 1);
}

// ---- What belongs to the run
// ----------------------------------------------------------------------

struct SavedName {
    std::string kind, id;
    uint64_t clock_save_time;
};
// Global because the two callbacks below are plain functions that are not given a place to put
// their results. It has to be emptied before each row that counts its entries.
std::vector<SavedName> g_saved;

bool record_battery(GBContext*, const char* id, const uint8_t*, size_t) {
    g_saved.push_back({"battery", id, 0});
    return true;
}
bool record_clock(GBContext*, const char* id, const uint8_t* data, size_t size) {
    uint64_t save_time = 0;
    // The save time is taken from bytes 8 to 15 of the clock record. A record too short to hold it
    // is noted with time 0, which then fails the comparison with the expected time.
    if (size >= 16) std::memcpy(&save_time, data + 8, 8);
    g_saved.push_back({"clock", id, save_time});
    return true;
}

// A state never decides where the saves go nor what time the run keeps: the running game's
// identifier and clock override stay in force whatever the file holds.
TEST(Savestate, TheRunKeepsItsSaveIdentifierAndClockTable) {
    // Zero marks the absence of a fixed clock, so a row can't ask for a clock fixed at 0. The
    // override flag in the configuration is derived from it.
    constexpr uint64_t kHost = 0; // the row's run has no fixed clock
    const struct {
        const char* name;
        std::string file_id; // zero-padded to 64 bytes, or all 64 bytes when that long
        uint64_t file_clock; // the writer's fixed clock, kHost for none
        uint64_t run_clock;
    } rows[] = {
        {"another game's name", "Evil_Other", kHost, kHost},
        {"a path out of the folder", "../../etc/passwd", kHost, kHost},
        {"control bytes", "a\nb", kHost, kHost},
        {"unterminated", std::string(64, 'A'), kHost, kHost},
        {"no name", "", kHost, kHost},
        {"a fixed clock into a normal run", "StateGame", 1234, kHost},
        {"a normal state into a fixed-clock run", "StateGame", kHost, 1800000000},
        {"another fixed clock", "StateGame", 1700000000, 1800000000},
    };
    TempFolder folder;
    const std::string path = folder.file("state.bin");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ContextPtr source = make_state_context();
        run_machine(source.get());
        source->config.rtc_time_override = row.file_clock != kHost;
        source->config.rtc_unix_time = row.file_clock;
        std::vector<uint8_t> file = read_file(save(source.get(), folder, "state.bin"));
        // The identifier is written straight into the file at its place in the core record, 288.
        // Clearing the 64 bytes first removes the writer's own name, and an identifier of full
        // length leaves no terminator. The copy has no limit of its own, so a row's identifier
        // must not exceed 64 characters.
        std::memset(&file[kCoreAt + 288], 0, 64);
        std::memcpy(&file[kCoreAt + 288], row.file_id.data(), row.file_id.size());
        write_file(path, file);

        ContextPtr ctx = make_state_context();
        gb_context_set_save_id(ctx.get(), "Pimlo_s_Wendlemoor_2");
        ctx->config.rtc_time_override = row.run_clock != kHost;
        ctx->config.rtc_unix_time = row.run_clock;
        // Opened after save has returned, since save uses a capture of its own. It stays open
        // through the load and the saving of the RAM, and what they print is dropped.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(gb_context_load_state_file(ctx.get(), path.c_str()));
        EXPECT_STREQ(ctx->save_id, "Pimlo_s_Wendlemoor_2");
        EXPECT_EQ(ctx->config.rtc_time_override, row.run_clock != kHost);
        EXPECT_EQ(ctx->config.rtc_unix_time, row.run_clock);
        EXPECT_STREQ(ctx->config.policy_id, "policy") << "the rest of the record is the file's";

        // The saves at the end of the run: both under the running identifier, the clock record
        // stamped with the run's time.
        g_saved.clear();
        // Installed after the load, so the list holds just what gb_context_save_ram hands over.
        ctx->callbacks.save_battery_ram = record_battery;
        ctx->callbacks.save_rtc_data = record_clock;
        // The host clock may move on during the call, so the recorded time is held between a
        // reading before and one after. A fixed clock of 1234 leaking in from the file would fall
        // far below the lower one.
        const uint64_t host_before = uint64_t(std::time(nullptr));
        EXPECT_TRUE(gb_context_save_ram(ctx.get()));
        const uint64_t host_after = uint64_t(std::time(nullptr));
        testing::internal::GetCapturedStdout();
        // Removed again so that nothing done when the context is released can reach the recording
        // functions.
        ctx->callbacks = GBPlatformCallbacks{};
        // One battery entry followed by one clock entry. The count has to be right before the two
        // are indexed.
        ASSERT_EQ(g_saved.size(), 2u);
        EXPECT_EQ(g_saved[0].kind + " " + g_saved[0].id, "battery Pimlo_s_Wendlemoor_2");
        EXPECT_EQ(g_saved[1].kind + " " + g_saved[1].id, "clock Pimlo_s_Wendlemoor_2");
        if (row.run_clock != kHost) {
            EXPECT_EQ(g_saved[1].clock_save_time, row.run_clock);
        } else {
            EXPECT_GE(g_saved[1].clock_save_time, host_before);
            EXPECT_LE(g_saved[1].clock_save_time, host_after);
        }
    }
}

// A state of another model is refused, and so is a state with CGB machinery running for a run
// outside CGB native mode; the same values load into a CGB native run.
TEST(Savestate, AnotherModelOrItsImpossibleValuesAreRefused) {
    TempFolder folder;
    struct Model {
        const char* name;
        uint32_t model;
        uint8_t compatibility;
    };
    const Model models[] = {{"DMG", 0, 0}, {"CGB compatibility", 1, 1}, {"CGB native", 1, 0}};
    std::vector<std::string> files;
    for (const Model& m : models) {
        ContextPtr writer = make_state_context(true, m.model, m.compatibility);
        files.push_back(save(writer.get(), folder, (std::string(m.name) + ".state").c_str()));
    }
    // All nine pairs of writer and reader are tried, and only the three where both are the same
    // model load. For example, a CGB compatibility state is refused by a native run although both
    // have model 1, so the compatibility flag must be compared too.
    for (size_t r = 0; r < 3; ++r)
        for (size_t w = 0; w < 3; ++w) {
            SCOPED_TRACE(std::string(models[w].name) + " state into a " + models[r].name + " run");
            ContextPtr reader = make_state_context(true, models[r].model, models[r].compatibility);
            expect_verdict(reader.get(), files[w], r == w);
        }

    // Each value is patched into a state of the run's own model, so the model comparison passes
    // and the refusal must come from the value. All of them load into the CGB native run, index 2,
    // which shows that they are refused for the model and not for being out of range.
    const struct {
        const char* name;
        Patch patch;
    } impossible[] = {
        {"double speed", {kCoreAt + 23, 1, 1}},
        {"a half cycle carried", {kCoreAt + 24, 1, 1}},
        {"work RAM bank 2", {kCoreAt + 355, 2, 1}},
        {"work RAM bank 0", {kCoreAt + 355, 0, 1}},
        {"video RAM bank 1", {kCoreAt + 356, 1, 1}},
        {"an HDMA source", {kCoreAt + 398, 0xC000, 2}},
        {"an HDMA destination", {kCoreAt + 400, 0x8000, 2}},
        {"HDMA blocks left", {kCoreAt + 402, 1, 1}},
        {"HDMA running", {kCoreAt + 403, 1, 1}},
        {"HDMA in HBlank mode", {kCoreAt + 404, 1, 1}},
        {"an HDMA stall owed", {kCoreAt + 406, 32, 2}},
        {"the fast serial clock", {kCoreAt + 413, 1, 1}},
    };
    const std::string path = folder.file("patched.state");
    for (size_t m = 0; m < 3; ++m)
        for (const auto& row : impossible) {
            SCOPED_TRACE(std::string(row.name) + " for a " + models[m].name + " run");
            std::vector<uint8_t> file = read_file(files[m]);
            put(file, row.patch.at, row.patch.value, row.patch.size);
            write_file(path, file);
            ContextPtr ctx = make_state_context(true, models[m].model, models[m].compatibility);
            expect_verdict(ctx.get(), path, m == 2);
        }
}

// ---- Writing
// ----------------------------------------------------------------------------------------

TEST(Savestate, WriteFailuresKeepThePreviousFile) {
    TempFolder folder;
    ContextPtr ctx = make_state_context();
    run_machine(ctx.get());

    const std::string missing = folder.file("no/such/folder/state.bin");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The folder does not exist, so the save fails at opening. Besides the error line, the test
    // requires that no file appears at the target.
    EXPECT_FALSE(gb_context_save_state_file(ctx.get(), missing.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QUARN] Failed to open savestate for writing: " + missing +
                  ": No such file or directory\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(exists(missing));

    // Skipping here still leaves the checks above in force, since they have already run. The rest
    // needs a device whose writes fail with a full disk.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const std::string path = folder.file("slot.state");
    const std::vector<uint8_t> previous = {1, 2, 3, 4};
    write_file(path, previous);
    // A full disk under the stage.
    StagedSink sink("/dev/full");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_save_state_file(ctx.get(), path.c_str()));
    // Checked before the captured output is fetched, because reading that output does file work of
    // its own that could overwrite errno.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QUARN] Failed to write savestate: " + path + ": No space left on device\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The old four bytes must survive and no stage may be left in the folder, so a failed save
    // costs the player neither the earlier state nor disk space.
    EXPECT_EQ(read_file(path), previous);
    EXPECT_TRUE(stages_of(folder.path(), "slot.state").empty());
}

TEST(Savestate, MissingArgumentsFailSilently) {
    TempFolder folder;
    ContextPtr ctx = make_state_context();
    // A context that has had no image loaded, which has nothing to save and nothing to check a
    // file against.
    ContextPtr empty(gb_context_create(nullptr));
    const std::string path = folder.file("x.state");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_save_state_file(nullptr, path.c_str()));
    EXPECT_FALSE(gb_context_save_state_file(ctx.get(), nullptr));
    EXPECT_FALSE(gb_context_save_state_file(ctx.get(), ""));
    EXPECT_FALSE(gb_context_save_state_file(empty.get(), path.c_str()));
    EXPECT_FALSE(gb_context_load_state_file(nullptr, path.c_str()));
    EXPECT_FALSE(gb_context_load_state_file(ctx.get(), ""));
    EXPECT_FALSE(gb_context_load_state_file(empty.get(), path.c_str()));
    // The file at this path does not exist, so silence also shows that the load checks its context
    // before opening the file. Otherwise the line about failing to open it would appear.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(exists(path));
}

} // namespace
