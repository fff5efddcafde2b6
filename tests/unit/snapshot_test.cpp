/*
 * Checks the JSON state snapshot written from a context: its exact text against a stored golden
 * copy, then single members under changed state, and finally failed writes. Most tests start from
 * golden_context, alter a few fields, write through write_json into a temporary folder and pick
 * one value out of the text with member. That lookup depends on the writer putting each top-level
 * member on a line of its own.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ppu/ppu.h"
#include "saves_fixture.h"
#include "snapshot.h"
#include "staged_sink.h"
#include "test_context.h"

using namespace saves_test;

namespace {

std::string golden_path() {
    // Built from this source's own path, so the data folder has to stay beside it.
    return (std::filesystem::path(__FILE__).parent_path() / "data" / "snapshot_golden.json")
        .string();
}

// The value text of member `key` (without the trailing comma), or "" when there is none.
std::string member(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    // The two-space indent and the match at the start of the line limit this to top-level members;
    // a key nested inside a one-line group is not found.
    const std::string prefix = "  \"" + key + "\": ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(prefix.size());
        if (!value.empty() && value.back() == ',') value.pop_back();
        return value;
    }
    return "";
}

size_t array_length(const std::string& value) {
    // Counting commas would give 1 for an empty array. Otherwise "[1, 2, 3]" has two commas and
    // gives 3, which holds only for flat arrays of numbers.
    if (value == "[]") return 0;
    size_t commas = 0;
    for (char c : value)
        commas += c == ',';
    return commas + 1;
}

std::string write_json(const GBContext* ctx, const TempFolder& folder) {
    // The name is fixed, so a later call in the same folder replaces the earlier snapshot.
    const std::string path = folder.file("state.json");
    EXPECT_TRUE(gb_context_write_state_json(ctx, path.c_str()));
    return read_text(path);
}

// A small machine whose every member holds something recognisable, strings needing escapes.
ContextPtr golden_context() {
    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x05, 0));
    ctx->a = 0x12, ctx->b = 0x34, ctx->c = 0x56, ctx->d = 0x78;
    ctx->e = 0x9A, ctx->h = 0xBC, ctx->l = 0xDE;
    // The stored f disagrees with the separate flag bytes on purpose, and f_h is 2 to show that
    // any nonzero value counts as set.
    ctx->f = 0xFF, ctx->f_z = 1, ctx->f_n = 0, ctx->f_h = 2, ctx->f_c = 0;
    ctx->sp = 0xFFF0, ctx->pc = 0x0150;
    ctx->cycles = 70224, ctx->total_cycles = 1234567890123ull, ctx->completed_frames = 42;
    ctx->ppu->ly = 77, ctx->ppu->mode = 3;
    ctx->rtc = GBRtc{5, 6, 7, 8, 0x41, 0, 0, 0, 0, 0, 0, 4096, 0};
    for (size_t i = 0; i < GB_HRAM_SIZE; ++i)
        ctx->hram[i] = uint8_t(i);
    std::memset(ctx->wram, 0, GB_WRAM_SIZE);
    // Banks are 0x1000 bytes long, so offset 0x1000 begins bank 1 and 0x3000 begins bank 3, the
    // one selected below. Their different values make the bank that was read visible in the text.
    ctx->wram[0] = 1, ctx->wram[0x0FFF] = 2, ctx->wram[0x1000] = 3, ctx->wram[0x3000] = 99;
    ctx->wram_bank = 3;
    for (size_t i = 0; i < ctx->eram_size; ++i)
        ctx->eram[i] = uint8_t(255 - i);
    ctx->config.present = 1, ctx->config.applied = 0, ctx->config.enabled = 1;
    std::strcpy(ctx->config.policy_id, "a\"b\\c\nd\x01\xff");
    std::strcpy(ctx->config.sha256, "abc123");
    ctx->semantic_transaction.sequence = 7;
    ctx->semantic_transaction.outcome = 3;
    ctx->semantic_transaction.dirty_range_count = 2;
    ctx->semantic_transaction.dirty_ranges[0] = GBDirtyRange{1, 0, 2, 0xC000, 0, 16};
    ctx->semantic_transaction.dirty_ranges[1] = GBDirtyRange{2, 0, 0, 0xA000, 0, 4096};
    ctx->total_fallbacks = 5;
    return ctx;
}

TEST(Snapshot, GoldenText) {
    TempFolder folder;
    ContextPtr ctx = golden_context();
    const std::string text = write_json(ctx.get(), folder);
    const std::string golden = read_text(golden_path());
    // An empty result means the golden text could not be read; stopping here reports its path
    // instead of a full mismatch.
    ASSERT_FALSE(golden.empty()) << golden_path();
    EXPECT_EQ(text, golden);
}

TEST(Snapshot, FlagsAreRebuiltFromTheFlagBytes) {
    TempFolder folder;
    ContextPtr ctx = golden_context();
    // Z, N, H and C weigh 128, 64, 32 and 16. Z with H gives 160, and the values 2 and 7 still
    // count as one bit each: 128 + 16 = 144. The stored byte must have no effect, as the row with
    // 0xF0 and no flags gives 0.
    const struct {
        uint8_t z, n, h, c, stored;
        const char* expected;
    } rows[] = {
        {1, 0, 1, 0, 0x00, "160"}, {0, 0, 0, 0, 0xF0, "0"},  {1, 1, 1, 1, 0x00, "240"},
        {2, 0, 0, 7, 0x00, "144"}, {0, 1, 0, 0, 0x00, "64"},
    };
    for (const auto& row : rows) {
        ctx->f_z = row.z, ctx->f_n = row.n, ctx->f_h = row.h, ctx->f_c = row.c;
        ctx->f = row.stored;
        EXPECT_EQ(member(write_json(ctx.get(), folder), "f"), row.expected);
    }
}

TEST(Snapshot, CartridgeRamShowsAtMostItsFirst256Bytes) {
    TempFolder folder;
    const struct {
        uint8_t type, ram_code;
        size_t values;
    } rows[] = {{0x05, 0, 256}, {0x03, 1, 256}, {0x01, 0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.type));
        ContextPtr ctx = make_context(make_bank_stamped_image(2, row.type, row.ram_code));
        const std::string value = member(write_json(ctx.get(), folder), "eram_a000_a0ff");
        EXPECT_EQ(array_length(value), row.values);
        if (!row.values) {
            EXPECT_EQ(value, "[]");
        }
    }
}

TEST(Snapshot, WithoutPictureUnitLineAndModeAreZero) {
    TempFolder folder;
    ContextPtr ctx = golden_context();
    GBPPU* ppu = ctx->ppu;
    ctx->ppu = nullptr;
    const std::string text = write_json(ctx.get(), folder);
    // Restored before the checks so that the context is whole again when it is destroyed. The
    // golden values 77 and 3 must not appear.
    ctx->ppu = ppu;
    EXPECT_EQ(member(text, "ly"), "0");
    EXPECT_EQ(member(text, "ppu_mode"), "0");
}

TEST(Snapshot, UnsetGroupsKeepTheirSchema) {
    TempFolder folder;
    ContextPtr ctx = golden_context();
    std::strcpy(ctx->config.policy_id, "hidden");
    // Clearing present blanks both strings, though policy_id was just filled, while enabled keeps
    // its own value.
    ctx->config.present = 0;
    ctx->semantic_transaction = GBSemanticTransaction{};
    // An outcome with no name of its own is written as "none".
    ctx->semantic_transaction.outcome = 9;
    ctx->semantic_transaction.dirty_range_count = 200; // more than the group holds
    const std::string text = write_json(ctx.get(), folder);
    EXPECT_EQ(member(text, "host_configuration"),
              "{\"present\": false, \"applied\": false, \"enabled\": true, \"policy_id\": \"\", "
              "\"sha256\": \"\"}");
    const std::string transaction = member(text, "semantic_transaction");
    EXPECT_EQ(transaction.rfind("{\"sequence\": 0, \"outcome\": \"none\", \"dirty_ranges\": [", 0),
              0u);
    size_t entries = 0;
    for (size_t at = transaction.find("\"space\""); at != std::string::npos;
         at = transaction.find("\"space\"", at + 1))
        ++entries;
    // Each range carries one "space" key, so counting them shows the 200 cut down to the 16 that
    // fit.
    EXPECT_EQ(entries, 16u);
}

TEST(Snapshot, FailuresCreateOrChangeNothing) {
    TempFolder folder;
    ContextPtr ctx = golden_context();
    EXPECT_FALSE(gb_context_write_state_json(nullptr, folder.file("a.json").c_str()));
    EXPECT_FALSE(gb_context_write_state_json(ctx.get(), nullptr));
    EXPECT_FALSE(gb_context_write_state_json(ctx.get(), ""));
    // The missing parent folder must not be created on the way.
    EXPECT_FALSE(gb_context_write_state_json(ctx.get(), folder.file("none/a.json").c_str()));
    EXPECT_FALSE(exists(folder.file("a.json")));
    EXPECT_FALSE(exists(folder.file("none")));

    // The argument checks above have already run, so only the full-device part is skipped.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const std::string path = folder.file("kept.json");
    write_file(path, {'o', 'l', 'd'});
    // Writes to /dev/full fail with ENOSPC, which stands in for a disk filling up midway. The old
    // text must survive and no staged copy may remain.
    StagedSink sink("/dev/full");
    EXPECT_FALSE(gb_context_write_state_json(ctx.get(), path.c_str()));
    // Checked before the file is read back, since those calls may change errno.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(read_text(path), "old");
    EXPECT_TRUE(stages_of(folder.path(), "kept.json").empty());
}

} // namespace
