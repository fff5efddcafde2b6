// The translation tool's rules, on hand-made images: the description file, which bytes become
// translated code, how transfers are planned, and the per-game constants it derives.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <initializer_list>
#include <string>

#include "analysis.h"
#include "emit_dispatch.h"
#include "emit_routines.h"
#include "input.h"
#include "naming.h"

namespace {

// Loads a description from text, through a file of this test process's own (CTest runs the
// tests of this file in parallel).
bool load_text(const std::string& content, Description* d) {
    const std::string path =
        ::testing::TempDir() + "translate_tool_test_" + std::to_string(getpid()) + ".description";
    std::ofstream(path) << content;
    const bool loaded = load_description(path, d);
    std::remove(path.c_str());
    return loaded;
}

TEST(TranslateDescription, ReadsEveryKey) {
    Description d;
    ASSERT_TRUE(load_text("# comment\n\nprefix = Game_2\nsave_id = save\n"
                          "display_name = A \"game\"\n"
                          "hram_routine = 01:4123 10 ff80\n"
                          "extra_entries = 01:4000 0150\n"
                          "extra_entries = 1f:7ffe\n",
                          &d));
    EXPECT_EQ(d.prefix, "Game_2");
    EXPECT_EQ(d.save_id, "save");
    EXPECT_EQ(d.display_name, "A \"game\"");
    EXPECT_TRUE(d.has_hram_routine);
    EXPECT_EQ(d.hram_rom_offset, 0x4123u);
    EXPECT_EQ(d.hram_length, 10u);
    ASSERT_EQ(d.extra_entries.size(), 3u);
    EXPECT_EQ(d.extra_entries[0].bank, 1);
    EXPECT_EQ(d.extra_entries[1].address, 0x0150);
    EXPECT_EQ(d.extra_entries[2].bank, 0x1F);
}

TEST(TranslateDescription, DefaultsNamesToThePrefix) {
    Description d;
    ASSERT_TRUE(load_text("prefix = p\nhram_routine = 0x200 4\n", &d));
    EXPECT_EQ(d.save_id, "p");
    EXPECT_EQ(d.display_name, "p");
    EXPECT_EQ(d.hram_rom_offset, 0x200u);
}

TEST(TranslateDescription, RefusesBadEntries) {
    const char* const bad[] = {
        "save_id = x\n",                              // no prefix
        "prefix = 2bad\n",                            // not an identifier
        "prefix = a-b\n",                             // not an identifier
        "prefix = p\ncolour = red\n",                 // unknown key
        "prefix = p\nno equals sign\n",               // malformed
        "prefix = p\nhram_routine = 0x200 10 ff90\n", // routine not at FF80
        "prefix = p\nhram_routine = 0x200 0\n",       // empty routine
        "prefix = p\nhram_routine = 0x200 33\n",      // longer than the dispatch constants hold
        "prefix = p\nextra_entries = 00:4000\n",      // bank 0 is the fixed area
        "prefix = p\nextra_entries = 01:3000\n",      // switchable banks live at 4000-7FFF
        "prefix = p\nextra_entries = 01:8000\n",
        "prefix = p\nextra_entries = 12z\n",
    };
    for (const char* text : bad) {
        Description d;
        EXPECT_FALSE(load_text(text, &d)) << text;
    }
}

// An image of `banks` banks of FF filler with bytes placed by tests.
struct TestImage {
    Program program;

    explicit TestImage(int banks) {
        program.rom.assign(size_t(banks) * 0x4000, 0xFF);
        program.description.prefix = "t";
    }
    TestImage& put(int bank, uint16_t address, std::initializer_list<int> bytes) {
        size_t offset = size_t(bank) * 0x4000 + (address & 0x3FFF);
        for (int b : bytes)
            program.rom[offset++] = uint8_t(b);
        return *this;
    }
    TestImage& entry(int bank, uint16_t address) {
        program.description.extra_entries.push_back({uint16_t(bank), address});
        return *this;
    }
    TestImage& hram(uint32_t offset, uint32_t length) {
        program.description.has_hram_routine = true;
        program.description.hram_rom_offset = offset;
        program.description.hram_length = length;
        EXPECT_TRUE(extract_hram_image(&program));
        return *this;
    }
    Analysis analyse(uint32_t max_nodes = 1024) const {
        AnalysisOptions options;
        options.max_routine_nodes = max_nodes;
        return ::analyse(program, options);
    }
};

const Node* held(const Analysis& a, int bank, uint16_t address) {
    const uint32_t id = a.find(uint16_t(bank), address);
    return id != NO_NODE && a.nodes[id].held ? &a.nodes[id] : nullptr;
}

bool has_start(const std::vector<StartPoint>& starts, int bank, uint16_t address) {
    for (const StartPoint& s : starts)
        if (s.at.bank == bank && s.at.address == address) return true;
    return false;
}

TEST(TranslateAnalysis, VectorsOfFillerAreNoStartPoints) {
    TestImage image(2);
    image.put(0, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}); // eight NOPs: filler too
    image.put(0, 0x0008, {0xC9});                   // RST 08: code
    image.put(0, 0x0040, {0xD9});                   // VBlank: code
    image.put(0, 0x0100, {0x00, 0x18, 0xFE});       // NOP; JR -2
    const std::vector<StartPoint> starts = find_start_points(image.program);
    EXPECT_FALSE(has_start(starts, 0, 0x0000));
    EXPECT_TRUE(has_start(starts, 0, 0x0008));
    EXPECT_FALSE(has_start(starts, 0, 0x0038)); // FF filler
    EXPECT_TRUE(has_start(starts, 0, 0x0040));
    EXPECT_FALSE(has_start(starts, 0, 0x0048));
    EXPECT_TRUE(has_start(starts, 0, 0x0100));
    const Analysis a = image.analyse();
    EXPECT_TRUE(held(a, 0, 0x0101)); // JR to itself
    EXPECT_FALSE(held(a, 0, 0x0038));
}

TEST(TranslateAnalysis, TargetsFoundByDecodingEveryBankAreStartPoints) {
    TestImage image(3);
    image.put(0, 0x0100, {0xCD, 0x00, 0x02, 0xCD, 0x00, 0x45}); // CALL 0200; CALL 4500
    image.put(1, 0x5000, {0xC3, 0x10, 0x50});                   // JP 5010 in bank 1
    const std::vector<StartPoint> starts = find_start_points(image.program);
    EXPECT_TRUE(has_start(starts, 0, 0x0200));
    EXPECT_TRUE(has_start(starts, 1, 0x4500)); // the bank mapped at the call is not known
    EXPECT_TRUE(has_start(starts, 2, 0x4500));
    EXPECT_TRUE(has_start(starts, 1, 0x5010));
    EXPECT_FALSE(has_start(starts, 2, 0x5010));
}

// Paths that only run into undefined opcodes or out of their area are left to the interpreter.
TEST(TranslateAnalysis, DoomedCodeIsNotTranslated) {
    TestImage image(2);
    image.put(0, 0x0100, {0x3E, 0x01, 0x38, 0x01, 0xDD, 0xC9}); // LD A,1; JR C,+1; DD; RET
    image.put(0, 0x0200, {0x00, 0x00, 0xDD});                   // only an undefined opcode ahead
    image.put(0, 0x3FFE, {0x00, 0x00});                         // runs off the fixed area
    image.put(1, 0x7FFE, {0x00, 0xC3});                         // JP straddles the bank end
    image.entry(0, 0x0200).entry(0, 0x3FFE).entry(1, 0x7FFE);
    const Analysis a = image.analyse();
    ASSERT_TRUE(held(a, 0, 0x0102));
    EXPECT_EQ(held(a, 0, 0x0102)->next_link.outcome, Outcome::leave); // DD after it
    EXPECT_FALSE(held(a, 0, 0x0104));
    EXPECT_TRUE(held(a, 0, 0x0105));
    EXPECT_FALSE(held(a, 0, 0x0200));
    EXPECT_FALSE(held(a, 0, 0x3FFE));
    EXPECT_FALSE(held(a, 1, 0x7FFE));
}

// Code reached only through HL is found from the image: each case places a dispatch at 0100
// and code at 0300 (RET); the code must be held exactly when the idiom is recognised.
struct HlCase {
    const char* name;
    std::vector<std::pair<uint16_t, std::vector<int>>> bytes;
    bool found;
};

TEST(TranslateAnalysis, CodeReachedThroughHlIsFound) {
    const HlCase cases[] = {
        {"jump table: LD HL,table; ADD HL,DE; LD A,(HL+); LD H,(HL); LD L,A; JP (HL)",
         {{0x0100, {0x21, 0x00, 0x02, 0x19, 0x2A, 0x66, 0x6F, 0xE9}}, {0x0200, {0x00, 0x03}}},
         true},
        {"table base in DE: LD DE,table; ADD HL,DE; LD A,(HL+); LD H,(HL); LD L,A; JP (HL)",
         {{0x0100, {0x11, 0x00, 0x02, 0x19, 0x2A, 0x66, 0x6F, 0xE9}}, {0x0200, {0x00, 0x03}}},
         true},
        {"no read through HL: LD HL,0200 is no table",
         {{0x0100, {0x21, 0x00, 0x02, 0x19, 0xE9}}, {0x0200, {0x00, 0x03}}},
         false},
        {"inline table after RST 28, whose handler pops the return address",
         {{0x0028, {0x87, 0xE1, 0x5F, 0x16, 0x00, 0x19, 0x2A, 0xC3}},
          {0x0030, {0x30, 0x01}},
          {0x0130, {0x66, 0x6F, 0xE9}},
          {0x0100, {0xEF, 0x00, 0x03}}},
         true},
        {"inline table after CALL of a popping routine",
         {{0x0100, {0xCD, 0x00, 0x02, 0x00, 0x03}}, {0x0200, {0xE1, 0x2A, 0x66, 0x6F, 0xE9}}},
         true},
        {"a called routine that keeps its return address has no inline table",
         {{0x0100, {0xCD, 0x00, 0x02, 0x00, 0x03}}, {0x0200, {0x2A, 0x66, 0x6F, 0xE9}}},
         false},
        {"handler chain: LD HL,next; RETI (a STAT handler JP (HL) goes on there)",
         {{0x0048, {0xE9}}, {0x0100, {0x21, 0x00, 0x03, 0xD9}}},
         true},
        {"code pointer handed over in HL to a JP",
         {{0x0100, {0x21, 0x00, 0x03, 0xC3, 0x00, 0x02}}, {0x0200, {0xE9}}},
         true},
        {"HL used as a data pointer before the jump",
         {{0x0100, {0x21, 0x00, 0x03, 0x7E, 0xC3, 0x00, 0x02}}, {0x0200, {0xE9}}},
         false},
        {"return address pushed by hand: LD BC,nn; PUSH BC",
         {{0x0100, {0x01, 0x00, 0x03, 0xC5, 0xC3, 0x00, 0x02}}, {0x0200, {0xE9}}},
         true},
    };
    for (const HlCase& c : cases) {
        TestImage image(2);
        image.put(0, 0x0300, {0xC9});
        for (const auto& [address, bytes] : c.bytes) {
            size_t offset = address;
            for (int b : bytes)
                image.program.rom[offset++] = uint8_t(b);
        }
        const Analysis a = image.analyse();
        EXPECT_EQ(held(a, 0, 0x0300) != nullptr, c.found) << c.name;
    }
}

// A table word that points at code that cannot be translated adds nothing.
TEST(TranslateAnalysis, TableTargetsMustBeViableCode) {
    TestImage image(2);
    image.put(0, 0x0100, {0x21, 0x00, 0x02, 0x19, 0x2A, 0x66, 0x6F, 0xE9});
    image.put(0, 0x0200, {0x00, 0x03, 0x00, 0x04});
    image.put(0, 0x0300, {0xC9});
    image.put(0, 0x0400, {0x00, 0xDD}); // runs into an undefined opcode
    const Analysis a = image.analyse();
    EXPECT_TRUE(held(a, 0, 0x0300));
    EXPECT_FALSE(held(a, 0, 0x0400));
}

TEST(TranslateDescription, ReadsARecordedEntriesFile) {
    const std::string path = ::testing::TempDir() + "/recorded.entries";
    {
        std::ofstream out(path);
        out << "# ROM locations that ran in the interpreter (bank:address)\n000:0150\n001:4000\n";
    }
    Description d;
    ASSERT_TRUE(load_entries_file(path, &d));
    ASSERT_EQ(d.extra_entries.size(), 2u);
    EXPECT_EQ(d.extra_entries[1].bank, 1);
    EXPECT_EQ(d.extra_entries[1].address, 0x4000);
    {
        std::ofstream out(path);
        out << "000:4000\n"; // the switchable area under bank 0
    }
    EXPECT_FALSE(load_entries_file(path, &d));
    EXPECT_FALSE(load_entries_file(path + ".missing", &d));
}

struct LinkCase {
    int bank;
    uint16_t address;
    Outcome outcome;
    bool guard;
    const char* what;
};

TEST(TranslateAnalysis, TransfersContinueChainOrLeave) {
    TestImage image(3);
    image.put(0, 0x0100,
              {0xCD, 0x00, 0x02,   // CALL 0200: another routine of the fixed bank
               0xCD, 0x00, 0x40,   // CALL 4000: mapped bank unknown
               0xCD, 0x00, 0xC0,   // CALL C000: RAM
               0xC3, 0x80, 0xFF}); // JP FF80: the high-RAM routine
    image.put(0, 0x0200, {0xC9});
    image.put(0, 0x0300, {0x3E, 0xC0, 0xC9}); // the high-RAM routine's bytes
    image.put(1, 0x4000,
              {0xCD, 0x10, 0x40, // CALL 4010: own bank
               0x18, 0x02,       // JR 4007: inside the routine
               0x00, 0x00,
               0xCF,               // RST 08: no code there
               0xC3, 0x00, 0x02}); // JP 0200: fixed bank
    image.put(1, 0x4010, {0xC9});
    image.put(2, 0x4000, {0xCD, 0x10, 0x40, 0xC9}); // CALL 4010 of bank 2: FF filler there
    image.entry(0, 0x0100).entry(1, 0x4000).entry(2, 0x4000).hram(0x0300, 3);
    const Analysis a = image.analyse();
    const LinkCase cases[] = {
        {0, 0x0100, Outcome::chain, false, "CALL into the fixed bank"},
        {0, 0x0103, Outcome::leave, false, "CALL from the fixed bank to 4000"},
        {0, 0x0106, Outcome::leave, false, "CALL into RAM"},
        {0, 0x0109, Outcome::proceed, true, "JP into the high-RAM routine"},
        {1, 0x4000, Outcome::chain, false, "CALL into the own bank"},
        {1, 0x4003, Outcome::proceed, false, "JR inside the routine"},
        {1, 0x4007, Outcome::leave, false, "RST to a vector without code"},
        {1, 0x4008, Outcome::chain, false, "JP into the fixed bank"},
        {2, 0x4000, Outcome::leave, false, "CALL to a bank without code there"},
    };
    for (const LinkCase& c : cases) {
        const Node* n = held(a, c.bank, c.address);
        ASSERT_TRUE(n) << c.what;
        EXPECT_EQ(n->target_link.outcome, c.outcome) << c.what;
        EXPECT_EQ(n->target_link.hram_guard, c.guard) << c.what;
    }
    // The high-RAM code reached by the jump is held under the jumping routine's bank.
    EXPECT_TRUE(held(a, 0, 0xFF80));
    EXPECT_TRUE(held(a, 0, 0xFF82));
}

// High-RAM code reached from a switchable bank is entered whatever bank is mapped: it never goes
// on into 4000-7FFF itself, neither by chaining nor inside its own routine.
TEST(TranslateAnalysis, HighRamCodeLeavesForTheSwitchableArea) {
    TestImage image(3);
    image.put(0, 0x0100, {0xCD, 0x00, 0x41, 0xC9}); // CALL 4100: held in every bank
    // FF80: INC B; JP NC,4100; CALL 4200; JP 0300
    image.put(0, 0x0200, {0x04, 0xD2, 0x00, 0x41, 0xCD, 0x00, 0x42, 0xC3, 0x00, 0x03});
    image.put(0, 0x0300, {0xC9});
    image.put(1, 0x4000, {0xDA, 0x00, 0x42, 0xC3, 0x80, 0xFF}); // JP C,4200; JP FF80
    image.put(1, 0x4100, {0xC9});
    image.put(1, 0x4200, {0xC9});
    image.put(2, 0x4100, {0xC9});
    image.entry(0, 0x0100).entry(1, 0x4000).hram(0x0200, 10);
    const Analysis a = image.analyse();
    const LinkCase cases[] = {
        {1, 0x4003, Outcome::proceed, true, "JP from bank 1 into the high-RAM routine"},
        {1, 0xFF81, Outcome::leave, false, "JP NC from high RAM to 4100, held by bank 1"},
        {1, 0xFF84, Outcome::leave, false, "CALL from high RAM to 4200, in the same routine"},
        {1, 0xFF87, Outcome::chain, false, "JP from high RAM into the fixed area"},
        {0, 0xFF81, Outcome::leave, false, "the same code entered from bank 0"},
    };
    for (const LinkCase& c : cases) {
        const Node* n = held(a, c.bank, c.address);
        ASSERT_TRUE(n) << c.what;
        EXPECT_EQ(n->target_link.outcome, c.outcome) << c.what;
        EXPECT_EQ(n->target_link.hram_guard, c.guard) << c.what;
    }
    ASSERT_TRUE(held(a, 1, 0x4200));
    EXPECT_EQ(held(a, 1, 0x4200)->routine, held(a, 1, 0xFF84)->routine);
}

// The OAM-DMA wait sequences are left to the runtime's high-RAM executor (it takes a pending
// interrupt only after the wait), as the interpreted run does.
TEST(TranslateAnalysis, TheWaitSequencesAreLeftToTheDispatcher) {
    TestImage image(2);
    image.put(0, 0x0070, {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    image.put(0, 0x0100, {0xC3, 0x80, 0xFF}); // JP FF80
    image.entry(0, 0x0100).hram(0x0070, 10);
    EXPECT_EQ(hram_wait_sequences(image.program.hram_image),
              (std::set<uint16_t>{0xFF82, 0xFF84, 0xFF86}));
    const Analysis timed = image.analyse();
    EXPECT_EQ(held(timed, 0, 0xFF80)->next_link.outcome, Outcome::leave);
    EXPECT_EQ(held(timed, 0, 0xFF87)->target_link.outcome, Outcome::leave); // JR NZ to FF86
    EXPECT_EQ(held(timed, 0, 0x0100)->target_link.outcome, Outcome::proceed);
}

// Large groups are split into routines that chain into each other; every instruction belongs to
// exactly one routine and chained-to addresses get entry functions.
TEST(TranslateAnalysis, LargeRoutinesAreSplitAndChained) {
    TestImage image(2);
    for (uint16_t a = 0x0100; a < 0x0200; ++a)
        image.put(0, a, {0x04});              // INC B ...
    image.put(0, 0x0200, {0xC3, 0x00, 0x01}); // JP 0100: one loop of 257 instructions
    const Analysis a = image.analyse(64);
    size_t held_nodes = 0;
    for (const Routine& r : a.routines)
        held_nodes += r.nodes.size();
    EXPECT_EQ(held_nodes, 257u);
    EXPECT_GE(a.routines.size(), 3u);
    for (const Routine& r : a.routines)
        EXPECT_LE(r.nodes.size(), 128u);
    const Node* jump = held(a, 0, 0x0200);
    ASSERT_TRUE(jump);
    EXPECT_EQ(jump->target_link.outcome, Outcome::chain);
    const Routine& target = a.routines[a.nodes[jump->target_link.node].routine];
    EXPECT_EQ(target.stubs.count(0x0100), 1u);
}

// The page-FF entries and the high-RAM constants of the described cartridge: a routine of bank
// 0x17 jumps to FF80, one of bank 9 to FF81, where C0 reads as RET NZ.
TEST(TranslateDispatch, HighRamEntriesMirrorTheRoutinesThatReachThem) {
    TestImage image(0x20);
    image.put(0, 0x0300, {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    image.put(0x17, 0x4000, {0xC3, 0x80, 0xFF});
    image.put(9, 0x4000, {0xC3, 0x81, 0xFF});
    image.entry(0x17, 0x4000).entry(9, 0x4000).hram(0x0300, 10);
    const Analysis a = image.analyse();
    const EntryTable entries = collect_entries(a);
    auto banks_at = [&](uint16_t address) {
        std::vector<uint16_t> banks;
        if (entries.count(address))
            for (const auto& [bank, name] : entries.at(address))
                banks.push_back(bank);
        return banks;
    };
    EXPECT_EQ(banks_at(0xFF80), (std::vector<uint16_t>{0, 0x17}));
    EXPECT_EQ(banks_at(0xFF81), (std::vector<uint16_t>{9}));
    EXPECT_EQ(banks_at(0xFF82), (std::vector<uint16_t>{0, 9, 0x17}));
    EXPECT_TRUE(banks_at(0xFF83).empty());
    EXPECT_EQ(entries.at(0xFF80).at(0), "func_ff80");
    const std::string constants = emit_game_dispatch(entries, image.program.hram_image, "t");
    EXPECT_NE(constants.find("0x2d7,"), std::string::npos) << constants;
}

// The null translation keeps the image but no page has a dispatcher and no byte is an entry.
TEST(TranslateDispatch, NullTranslationHasNoDispatchers) {
    const Analysis none;
    const std::vector<uint8_t> image{0x3E, 0xC0, 0xC9};
    const std::string constants = emit_game_dispatch(collect_entries(none), image, "t");
    EXPECT_EQ(constants.find('&'), std::string::npos) << constants;
    EXPECT_NE(constants.find("0x0,"), std::string::npos) << constants;
    for (const std::string& unit : emit_page_units(collect_entries(none), "t"))
        EXPECT_EQ(unit.find("_dispatch_"), std::string::npos) << unit;
}

TEST(TranslateEmission, NamesFollowTheRomLocation) {
    EXPECT_EQ(entry_name(0, 0x0000), "rst_00");
    EXPECT_EQ(entry_name(0, 0x0038), "rst_38");
    EXPECT_EQ(entry_name(0, 0x0048), "int_lcd_stat");
    EXPECT_EQ(entry_name(0, 0x0060), "int_joypad");
    EXPECT_EQ(entry_name(0, 0x0100), "gb_main");
    EXPECT_EQ(entry_name(0, 0x1abc), "func_1abc");
    EXPECT_EQ(entry_name(0, 0xff80), "func_ff80");
    EXPECT_EQ(entry_name(0x17, 0x4000), "func_17_4000");
    EXPECT_EQ(entry_name(0x17, 0x0100), "func_17_0100");
    EXPECT_EQ(body_name(0, 0x0000), "body_0000");
    EXPECT_EQ(body_name(3, 0x7ffe), "body_03_7ffe");
}

std::string all_units(const Analysis& a) {
    std::string code;
    for (const std::string& unit : emit_code_units(a, "t", 1))
        code += unit;
    return code;
}

// A write with SP in ROM may switch banks: after PUSH, CALL and RST (and after a store through
// a register pair) a routine of a switchable bank goes on only while its bank is still mapped.
TEST(TranslateEmission, WritesThatMayReachTheMapperCheckTheOwnBank) {
    struct Case {
        std::initializer_list<int> bytes;
        const char* check;
        const char* what;
    };
    const char* const stack = "if ((ctx->sp < 0x8000 || ctx->sp == 0xFFFF) && "
                              "gb_resolve_rom_bank(ctx, 0x4000) != 1) return;";
    // The store's check joins the yield test of the instruction's last tick.
    const char* const pair = "|| (w < 0x8000 && gb_resolve_rom_bank(ctx, 0x4000) != 1)) return;";
    const Case cases[] = {
        {{0xC5, 0xC9}, stack, "PUSH BC"},
        {{0xF5, 0xC9}, stack, "PUSH AF"},
        {{0xCD, 0x10, 0x40, 0xC9}, stack, "CALL into the own bank"},
        {{0xDC, 0x10, 0x40, 0xC9}, stack, "CALL C into the own bank"},
        {{0xC7, 0xC9}, stack, "RST 00"},
        {{0x02, 0xC9}, pair, "LD (BC),A"},
    };
    for (const Case& c : cases) {
        TestImage image(2);
        image.put(0, 0x0000, {0x04, 0xC9}); // RST 00 has code
        image.put(1, 0x4000, c.bytes);
        image.put(1, 0x4010, {0xC9});
        image.entry(1, 0x4000);
        const std::string code = all_units(image.analyse());
        EXPECT_NE(code.find(c.check), std::string::npos) << c.what << "\n" << code;
    }
}

// A chained JP tests `stopped` too, like every other transfer (its helper and the block end that
// stands for it return it), so a pending interrupt is taken after the jump, where the interpreter
// takes it.
TEST(TranslateEmission, AChainedJumpTestsStopped) {
    TestImage image(2);
    image.put(1, 0x4000, {0x04, 0xC3, 0x00, 0x02}); // INC B; JP 0200: into the fixed area
    image.put(0, 0x0200, {0x05, 0xC9});
    image.entry(1, 0x4000).entry(0, 0x0200);
    const std::string code = all_units(image.analyse());
    EXPECT_EQ(code.find("if (ctx->single_step) return;"), std::string::npos) << code;
    const std::string jump =
        "if (exact ? quarn_translated_jump_test(ctx, 0x0200, 16) : "
        "quarn_block_end(ctx, ticks_4000_taken, ticks_4000_taken_ends.data(), 7, 20, 0x0200)) "
        "return;\n"
        "            exact = true;\n"
        "            return func_0200(ctx);";
    EXPECT_NE(code.find(jump), std::string::npos) << code;
}

// A run of instructions that observe no time pays one deadline check and adds its ticks at its
// end; an access on the way that may observe time gets what the block owes up to it; EI ends the
// run.
TEST(TranslateEmission, QuietRunsFormBlocks) {
    TestImage image(2);
    // LD A,5; LD B,A; LD (HL),A; INC C; EI; INC D; INC E; RET
    image.put(0, 0x0200, {0x3E, 0x05, 0x47, 0x77, 0x0C, 0xFB, 0x14, 0x1C, 0xC9});
    image.entry(0, 0x0200);
    const std::string code = all_units(image.analyse());
    const auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = code.find(text); at != std::string::npos; at = code.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_NE(code.find("static constexpr uint8_t ticks_0200[] = {8, 4, 7, 1, 4};"),
              std::string::npos)
        << code;
    EXPECT_NE(code.find("exact = !quarn_block_fits(ctx, 24);"), std::string::npos) << code;
    EXPECT_NE(code.find("t_block_write8(ctx, w, ctx->a, exact, ticks_0200, 3, 0x0203);"),
              std::string::npos)
        << code;
    EXPECT_NE(code.find("quarn_block_end(ctx, ticks_0200, ticks_0200_ends.data(), 5, 24, 0x0205)"),
              std::string::npos)
        << code;
    EXPECT_EQ(count("quarn_block_fits"), 2u) << code; // the run before EI and the one after
    EXPECT_NE(code.find("if (exact) gb_tick(ctx, 7);"), std::string::npos) << code;
}

// INC (HL) and the (HL) forms of the CB group stay inside a block: plain RAM changes in place,
// any other byte first gets what the block owes before the instruction, which then takes the bus
// with its own ticks.
TEST(TranslateEmission, ReadModifyWriteJoinsBlocks) {
    TestImage image(2);
    // INC C; INC (HL); SET 0,(HL); INC D; RET
    image.put(0, 0x0200, {0x0C, 0x34, 0xCB, 0xC6, 0x14, 0xC9});
    image.entry(0, 0x0200);
    const std::string code = all_units(image.analyse());
    const std::vector<std::pair<const char*, const char*>> checks = {
        {"one table for the run", "ticks_0200[] = {4, 7, 1, 4, 11, 1, 4, 4};"},
        {"INC (HL) pays the INC C before it",
         "if (!byte) quarn_block_observe(ctx, exact, ticks_0200, 1, 0x0201);"},
        {"SET 0,(HL) pays both before it",
         "if (!byte) quarn_block_observe(ctx, exact, ticks_0200, 4, 0x0202);"},
        {"the lead is owed", "if (exact) gb_tick(ctx, 11);"},
        {"the bus takes any other byte", "uint8_t v = byte ? *byte : gb_read8(ctx, w);"},
        {"plain RAM in place", "if (byte) *byte = v; else gb_write8(ctx, w, v);"},
        {"one block end",
         "quarn_block_end(ctx, ticks_0200, ticks_0200_ends.data(), 8, 36, 0x0205)"},
    };
    for (const auto& [what, text] : checks)
        EXPECT_NE(code.find(text), std::string::npos) << what << "\n" << code;
}

// The unit count is fixed whatever the image, so the build knows its sources in advance.
TEST(TranslateEmission, AlwaysTheRequestedNumberOfUnits) {
    TestImage image(8);
    for (int bank = 1; bank < 8; ++bank)
        image.put(bank, 0x4000, {0x04, 0xC9}).entry(bank, 0x4000);
    image.put(0, 0x0100, {0x18, 0xFE});
    const Analysis a = image.analyse();
    for (uint32_t units : {1u, 3u, 8u, 32u})
        EXPECT_EQ(emit_code_units(a, "t", units).size(), units);
    const Analysis none;
    EXPECT_EQ(emit_code_units(none, "t", 4).size(), 4u);
}

} // namespace
