/*
 * Builds patch files in memory, writes them to a temporary directory and loads them into an
 * emulator context, then checks which ROM bytes the machine sees. The helpers form a chain: a
 * patch is cut from an image, gathered into a file record whose digest matches that image, turned
 * into bytes, and handed to the loader as a path. Later tests compare reads through the overlay,
 * the bus, OAM DMA and the interpreter with the replacement bytes or a simple reference lookup. A
 * fresh context and directory are set up for each fixture test, but the allocation failure
 * countdown is global and has to be put back to zero.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "data_mod.h"
#include "dma.h"
#include "sha256.h"
#include "test_context.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Fixture writer: mod files built at test time from the image they are meant for.

struct ModEntry {
    // Offset and length are stored apart from the two vectors, and serialize() writes them as they
    // stand. Code that swaps a vector by hand must keep its size equal to the length, or the
    // entries after it shift in the file.
    uint32_t offset;
    uint32_t length;
    std::vector<uint8_t> source;
    std::vector<uint8_t> replacement;
};

// A mod file in editable form, with the count and sizes as plain fields, so a test can make one of
// them disagree with the rest. The magic has no default and must be filled in before serializing,
// which mod_for() does.
struct ModFile {
    char magic[8];
    uint32_t version = QUARN_DATA_MOD_VERSION;
    uint32_t header_size = QUARN_DATA_MOD_HEADER_SIZE;
    uint64_t rom_size = 0;
    uint8_t digest[32] = {};
    uint8_t identifier[32] = {};
    uint32_t count = 0;
    std::vector<ModEntry> entries;
};

// The bytes a patch puts at `offset`: distinct from the stamped image and from each other.
std::vector<uint8_t> replacement_bytes(uint32_t offset, uint32_t length) {
    // Mixing in the high byte of the position keeps offsets 256 apart from giving the same value.
    // For offset 0x150 the first byte is 0xA5 ^ 0x50 ^ 0x01 = 0xF4, and the next is 0xF5.
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(0xA5 ^ (offset + i) ^ ((offset + i) >> 8));
    return bytes;
}

// A patch of `length` bytes at `offset`, its source bytes taken from the image where it has them.
ModEntry patch(const std::vector<uint8_t>& image, uint32_t offset, uint32_t length) {
    ModEntry entry{offset, length, std::vector<uint8_t>(length), replacement_bytes(offset, length)};
    // The sum is taken in 64 bits so that an offset near 0xFFFFFFFF cannot wrap back into the
    // image. Positions past the image end keep their zero source byte, which lets tests build
    // out-of-range entries without reading out of bounds.
    for (uint32_t i = 0; i < length && uint64_t(offset) + i < image.size(); ++i)
        entry.source[i] = image[offset + i];
    return entry;
}

// Fills in a header that agrees with the given image and entries. The entries are not checked or
// sorted, so bad ones reach the loader unchanged. The digest covers only the ROM image, so entries
// may be edited afterwards without recomputing it.
ModFile mod_for(const std::vector<uint8_t>& image, std::vector<ModEntry> entries) {
    ModFile mod;
    // Copies eight bytes including the closing zero, which the loader also compares.
    std::memcpy(mod.magic, QUARN_DATA_MOD_MAGIC, sizeof mod.magic);
    mod.rom_size = image.size();
    quarn_sha256(image.data(), image.size(), mod.digest);
    // Distinct bytes, 0x30 to 0x4F, make a shifted or partial copy of the identifier show up in a
    // comparison.
    for (int i = 0; i < 32; ++i)
        mod.identifier[i] = uint8_t(0x30 + i);
    mod.count = uint32_t(entries.size());
    mod.entries = std::move(entries);
    return mod;
}

// Appends the lowest byte first whatever the host byte order is: 0x150 in four bytes becomes 50 01
// 00 00.
void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Writes the fields without padding: magic at 0, version at 8, header size at 12, ROM size at 16,
// digest at 24, identifier at 56, count at 88, and the first entry at 92. Each entry is an 8-byte
// head followed by its source bytes and then its replacement bytes. Nothing is corrected here, so
// a count that differs from the number of entries goes out as it is.
std::vector<uint8_t> serialize(const ModFile& mod) {
    std::vector<uint8_t> out(mod.magic, mod.magic + 8);
    put_le(out, mod.version, 4);
    put_le(out, mod.header_size, 4);
    put_le(out, mod.rom_size, 8);
    out.insert(out.end(), mod.digest, mod.digest + 32);
    out.insert(out.end(), mod.identifier, mod.identifier + 32);
    put_le(out, mod.count, 4);
    for (const ModEntry& e : mod.entries) {
        put_le(out, e.offset, 4);
        put_le(out, e.length, 4);
        out.insert(out.end(), e.source.begin(), e.source.end());
        out.insert(out.end(), e.replacement.begin(), e.replacement.end());
    }
    return out;
}

// The overlay as the format defines it: a plain walk over the entries.
uint8_t expected_byte(const std::vector<uint8_t>& image, const ModFile& mod, uint64_t offset) {
    // Reads past the image give 0xFF, even if an entry were to cover that offset.
    if (offset >= image.size()) return 0xFF;
    for (const ModEntry& e : mod.entries)
        if (offset >= e.offset && offset - e.offset < e.length)
            return e.replacement[offset - e.offset];
    return image[offset];
}

// The members are public because the case table in one test calls good_mod() and reads the image
// through a plain DataMod reference, which protected access would not allow from the generated
// test classes.
class DataMod : public ::testing::Test {
  public:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // finished name is read back from the same buffer.
        std::string pattern = testing::TempDir() + "datamod_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        use_image(make_bank_stamped_image(8, 0x01));
    }
    void TearDown() override {
        // The countdown outlives the fixture, so a test that stops halfway must not leave a
        // failure armed for the next one.
        quarn_data_mod_alloc_fail_countdown = 0;
        ctx.reset();
        for (const std::string& path : files_)
            std::remove(path.c_str());
        // rmdir removes only an empty directory, so the files have to go first.
        rmdir(dir_.c_str());
    }

    // Replaces the image and the context together, since a mod is matched against the digest of
    // the loaded ROM. Any mod active in the old context is lost, so load mods after this call.
    void use_image(std::vector<uint8_t> bytes) {
        image = std::move(bytes);
        ctx = make_context(image);
        ASSERT_TRUE(ctx);
    }

    std::string write(const std::vector<uint8_t>& bytes) {
        // The number of files written so far makes the name unique, so a second load in a test
        // does not overwrite the first file.
        std::string path = dir_ + "/mod" + std::to_string(files_.size()) + ".gbdmod";
        FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (!file) return path;
        // The data pointer of an empty vector may be null, so fwrite is skipped and an empty file
        // is left behind.
        const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
        EXPECT_EQ(written, bytes.size());
        std::fclose(file);
        files_.push_back(path);
        return path;
    }

    int load(const std::vector<uint8_t>& bytes) {
        // The temporary path string lives until the end of the full expression, so its pointer
        // stays valid during the load.
        return quarn_data_mod_load_file(ctx.get(), write(bytes).c_str());
    }
    int load(const ModFile& mod) { return load(serialize(mod)); }

    // Two entries, one in bank 0 and one in bank 5.
    ModFile good_mod() const {
        // Offset 0x14010 is 5 * 0x4000 + 0x10, which the CPU sees at 0x4010 with bank 5 selected.
        // The serialized file is 120 bytes: a 92-byte header, 12 for the first entry and 16 for
        // the second.
        return mod_for(image, {patch(image, 0x150, 2), patch(image, 0x14010, 4)});
    }

    // Offset 0x150 is patched by good_mod(), so a mod left over from an earlier load would show in
    // the read as well as in the pointer and the count.
    void expect_no_mod() {
        EXPECT_EQ(ctx->data_mod, nullptr);
        EXPECT_EQ(quarn_data_mod_entry_count(ctx.get()), 0u);
        EXPECT_EQ(quarn_data_mod_read_rom(ctx.get(), 0x150, false), image[0x150]);
    }

    std::vector<uint8_t> image;
    ContextPtr ctx;

  private:
    std::string dir_;
    std::vector<std::string> files_;
};

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(DataMod, GoodFileActivatesEveryEntry) {
    const ModFile mod = good_mod();
    ASSERT_EQ(load(mod), QUARN_DATA_MOD_OK);
    ASSERT_NE(ctx->data_mod, nullptr);
    EXPECT_EQ(quarn_data_mod_entry_count(ctx.get()), 2u);
    EXPECT_EQ(std::memcmp(ctx->data_mod->identifier, mod.identifier, 32), 0);
    EXPECT_EQ(ctx->data_mod->entries[1].rom_offset, 0x14010u);
    EXPECT_EQ(ctx->data_mod->entries[1].length, 4u);
    // The image itself is never patched.
    EXPECT_EQ(ctx->rom_image[0x150], image[0x150]);
}

// Each bad file gives its status, and the mod that was active before is gone.
TEST_F(DataMod, BadFilesGiveTheirStatusAndLeaveNoMod) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>(const DataMod&)> file;
        int status;
    };
    using M = std::function<void(ModFile&)>;
    // Wraps an edit to a good mod as a file builder. The edit is captured by value because the
    // builder runs later, from the case table.
    const auto edited = [](M edit) {
        return [edit](const DataMod& t) {
            ModFile mod = t.good_mod();
            edit(mod);
            return serialize(mod);
        };
    };
    // A positive delta appends zero bytes and a negative one cuts the tail. The second entry takes
    // 16 bytes, so -16 drops it whole while the count still says two, and -12 leaves only its
    // offset field.
    const auto cut = [](long delta) {
        return [delta](const DataMod& t) {
            std::vector<uint8_t> bytes = serialize(t.good_mod());
            bytes.resize(size_t(long(bytes.size()) + delta), 0x00);
            return bytes;
        };
    };
    // The header is rebuilt for these entries, so size, digest and count agree and only the
    // entries themselves are at fault.
    const auto with_entries =
        [](std::function<std::vector<ModEntry>(const std::vector<uint8_t>&)> make) {
            return [make](const DataMod& t) { return serialize(mod_for(t.image, make(t.image))); };
        };
    using I = const std::vector<uint8_t>&;
    // Statuses are literal numbers: 3 invalid artifact, 4 ABI mismatch, 5 ROM mismatch, 6 source
    // byte mismatch. A wrong header size alone gives 3 but together with version 2 gives 4, so the
    // version has to be judged first. The wrapping case adds 0xFFFFFFFF and 2, which is 1 in 32
    // bits and would look like a valid end.
    const Case cases[] = {
        {"entry count 0", edited([](ModFile& m) { m.count = 0, m.entries.clear(); }), 3},
        {"entry count 4097", edited([](ModFile& m) { m.count = 4097; }), 3},
        {"another magic", edited([](ModFile& m) { m.magic[6] = '2'; }), 3},
        {"magic without its zero", edited([](ModFile& m) { m.magic[7] = '!'; }), 3},
        {"header cut short", [](const DataMod&) { return std::vector<uint8_t>(91, 0); }, 3},
        {"empty file", [](const DataMod&) { return std::vector<uint8_t>(); }, 3},
        {"version 2 and a wrong header size",
         edited([](ModFile& m) { m.version = 2, m.header_size = 93; }), 4},
        {"version 0", edited([](ModFile& m) { m.version = 0; }), 4},
        {"header size 93", edited([](ModFile& m) { m.header_size = 93; }), 3},
        {"ROM of another size", edited([](ModFile& m) { m.rom_size += 0x4000; }), 5},
        {"image with one byte changed",
         [](const DataMod& t) {
             std::vector<uint8_t> other = t.image;
             // The size stays the same, so only the digest can tell the two images apart.
             other[0x3FFF] ^= 1;
             ModFile mod = t.good_mod();
             quarn_sha256(other.data(), other.size(), mod.digest);
             return serialize(mod);
         },
         5},
        {"entry of length 0", with_entries([](I im) { return std::vector{patch(im, 0x150, 0)}; }),
         3},
        {"entry past the image end",
         with_entries([](I im) { return std::vector{patch(im, uint32_t(im.size() - 1), 2)}; }), 3},
        {"entry starting past the image",
         with_entries([](I im) { return std::vector{patch(im, uint32_t(im.size() + 1), 1)}; }), 3},
        {"offset that wraps when added",
         with_entries([](I im) { return std::vector{patch(im, 0xFFFFFFFF, 2)}; }), 3},
        {"second entry overlaps the first by one", with_entries([](I im) {
             // The first entry covers 0x150 to 0x153, so the second one starts on its last byte.
             return std::vector{patch(im, 0x150, 4), patch(im, 0x153, 2)};
         }),
         3},
        {"entries out of order", with_entries([](I im) {
             return std::vector{patch(im, 0x200, 2), patch(im, 0x150, 2)};
         }),
         3},
        {"one byte after the last entry", cut(+1), 3},
        {"cut inside the replacement bytes", cut(-1), 3},
        {"cut inside an entry head", cut(-(4 + 4 + 4)), 3},
        {"cut after the first entry", cut(-(8 + 4 + 4)), 3},
        {"source bytes differ", edited([](ModFile& m) { m.entries[0].source[1] ^= 0xFF; }), 6},
        {"source bytes of a later entry differ",
         edited([](ModFile& m) { m.entries[1].source[3] ^= 0x01; }), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good mod is loaded before each bad file; otherwise the check that nothing is active
        // afterwards would pass without proving that the old mod was dropped.
        ASSERT_EQ(load(good_mod()), QUARN_DATA_MOD_OK);
        EXPECT_EQ(load(c.file(*this)), c.status);
        expect_no_mod();
    }
}

TEST_F(DataMod, ArgumentsAndMissingFiles) {
    EXPECT_EQ(quarn_data_mod_load_file(nullptr, "x"), QUARN_DATA_MOD_INVALID_ARGUMENT);

    std::vector<std::function<int()>> attempts = {
        [&] { return quarn_data_mod_load_file(ctx.get(), nullptr); },
        [&] { return quarn_data_mod_load_file(ctx.get(), ""); },
        [&] { return quarn_data_mod_load_file(ctx.get(), "/nonexistent/dir/mod.gbdmod"); },
    };
    // Attempts, statuses and expected lines are matched by index, so the three lists must keep the
    // same order.
    const int statuses[] = {1, 1, 2, 8, 8, 8};
    // Nothing but a regular file is read, and a FIFO is never waited on.
    const std::string fifo = testing::TempDir() + "data_mod_fifo_" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    attempts.push_back([&] { return quarn_data_mod_load_file(ctx.get(), fifo.c_str()); });
    attempts.push_back([&] { return quarn_data_mod_load_file(ctx.get(), "/dev/null"); });
    attempts.push_back([&] { return quarn_data_mod_load_file(ctx.get(), "/"); });
    // A file that cannot be read is named, with the cause, on a line of its own.
    const std::string lines[] = {
        "",
        "",
        "[DATA-MOD] Cannot read '/nonexistent/dir/mod.gbdmod': No such file or directory\n",
        "[DATA-MOD] Cannot read '" + fifo + "': not a regular file\n",
        "[DATA-MOD] Cannot read '/dev/null': not a regular file\n",
        "[DATA-MOD] Cannot read '/': not a regular file\n",
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(load(good_mod()), QUARN_DATA_MOD_OK);
        // Capture starts after the good load, so only the output of the failing attempt is
        // compared. The whole text must match, and bad arguments print nothing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(attempts[i](), statuses[i]);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), lines[i]);
        expect_no_mod();
    }
    unlink(fifo.c_str());

    // This context has no ROM image to match a mod against, so even a well-formed file is refused
    // as an invalid argument.
    ContextPtr bare(gb_context_create(nullptr));
    ASSERT_TRUE(bare);
    const std::string path = write(serialize(good_mod()));
    EXPECT_EQ(quarn_data_mod_load_file(bare.get(), path.c_str()), QUARN_DATA_MOD_INVALID_ARGUMENT);
    EXPECT_EQ(quarn_data_mod_entry_count(bare.get()), 0u);
}

TEST_F(DataMod, AdjacentEntriesAndTheLastImageByteLoad) {
    const uint32_t end = uint32_t(image.size());
    const ModFile mod =
        mod_for(image, {patch(image, 0x150, 4), patch(image, 0x154, 2), patch(image, end - 3, 3)});
    ASSERT_EQ(load(mod), QUARN_DATA_MOD_OK);
    EXPECT_EQ(quarn_data_mod_entry_count(ctx.get()), 3u);
    // Probes both sides of each boundary: the byte before the first entry, the seam at 0x153 and
    // 0x154, the byte after the second entry, the byte before the last entry, and the final image
    // byte.
    for (uint64_t offset : {0x14Full, 0x153ull, 0x154ull, 0x156ull, end - 4ull, end - 1ull})
        EXPECT_EQ(quarn_data_mod_read_rom(ctx.get(), offset, false),
                  expected_byte(image, mod, offset))
            << offset;
}

// The patch budget is 1 MiB in total, whatever the split.
TEST_F(DataMod, PatchedBytesUpToOneMebibyte) {
    // The image must reach beyond 0x1000 plus 1 MiB plus one byte, so that the oversized mod is
    // refused for its total and not for leaving the image.
    use_image(make_bank_stamped_image(128, 0x19));
    const uint32_t half = uint32_t(QUARN_DATA_MOD_MAX_PATCHED_BYTES / 2);
    EXPECT_EQ(load(mod_for(image, {patch(image, 0x1000, half), patch(image, 0x1000 + half, half)})),
              QUARN_DATA_MOD_OK);
    EXPECT_EQ(quarn_data_mod_entry_count(ctx.get()), 2u);
    EXPECT_EQ(
        load(mod_for(image, {patch(image, 0x1000, half), patch(image, 0x1000 + half, half + 1)})),
        QUARN_DATA_MOD_INVALID_ARTIFACT);
    expect_no_mod();
}

// Every allocation the loader makes may fail; each failure frees what was built.
TEST_F(DataMod, OutOfMemoryAtEveryAllocation) {
    const std::vector<uint8_t> bytes = serialize(good_mod());
    int failures = 0;
    // Arms the first allocation to fail, then the second, and so on until a load succeeds. The
    // bound of 20 only stops the loop if success never comes.
    for (uint32_t failing = 1; failing < 20; ++failing) {
        SCOPED_TRACE(failing);
        ASSERT_EQ(load(good_mod()), QUARN_DATA_MOD_OK);
        quarn_data_mod_alloc_fail_countdown = failing;
        const int status = load(bytes);
        // Cleared right after the load, because a countdown that was not used up would hit the
        // good load of the next round.
        quarn_data_mod_alloc_fail_countdown = 0;
        if (status == QUARN_DATA_MOD_OK) break;
        ++failures;
        EXPECT_EQ(status, QUARN_DATA_MOD_OUT_OF_MEMORY);
        expect_no_mod();
    }
    // The record, the entry array and two buffers for each of the two entries.
    EXPECT_EQ(failures, 6);
    // The seventh round has no allocation left to fail, so its load succeeds and leaves both
    // entries active.
    EXPECT_EQ(quarn_data_mod_entry_count(ctx.get()), 2u);
}

TEST_F(DataMod, NewImageOrUnloadDropsTheMod) {
    ASSERT_EQ(load(good_mod()), QUARN_DATA_MOD_OK);
    // Loading the very same image still drops the mod; it has to be loaded again afterwards.
    ASSERT_TRUE(gb_context_load_rom(ctx.get(), image.data(), image.size()));
    expect_no_mod();

    ASSERT_EQ(load(good_mod()), QUARN_DATA_MOD_OK);
    quarn_data_mod_unload(ctx.get());
    expect_no_mod();
    // Unloading with no mod active, or with a null context, must do nothing.
    quarn_data_mod_unload(ctx.get());
    quarn_data_mod_unload(nullptr);
    EXPECT_EQ(quarn_data_mod_entry_count(nullptr), 0u);

    // Destroying the context with a mod active frees it (the leak checker sees the rest).
    ASSERT_EQ(load(good_mod()), QUARN_DATA_MOD_OK);
}

TEST(DataModStatus, Texts) {
    // The position in this array is the status code, and the numeric statuses in the tests above
    // rely on the same order.
    const char* const texts[] = {"ok",
                                 "invalid argument",
                                 "I/O error",
                                 "invalid artifact",
                                 "ABI mismatch",
                                 "ROM mismatch",
                                 "source byte mismatch",
                                 "out of memory",
                                 "not a regular file"};
    for (int code = 0; code < 9; ++code)
        EXPECT_STREQ(quarn_data_mod_status_string(code), texts[code]) << code;
    EXPECT_STREQ(quarn_data_mod_status_string(9), "unknown");
    EXPECT_STREQ(quarn_data_mod_status_string(-1), "unknown");
}

// ---------------------------------------------------------------------------------------------
// The overlay

TEST_F(DataMod, OverlayReadsReplacementBytesUnlessRaw) {
    const ModFile mod = mod_for(image, {patch(image, 0x150, 2)});
    ASSERT_EQ(load(mod), QUARN_DATA_MOD_OK);
    const auto& repl = mod.entries[0].replacement;
    EXPECT_EQ(quarn_data_mod_read_rom(ctx.get(), 0x150, false), repl[0]);
    EXPECT_EQ(quarn_data_mod_read_rom(ctx.get(), 0x151, false), repl[1]);
    EXPECT_EQ(quarn_data_mod_read_rom(ctx.get(), 0x152, false), image[0x152]);
    EXPECT_EQ(quarn_data_mod_read_rom(ctx.get(), 0x14F, false), image[0x14F]);
    // A true last argument bypasses the mod and returns the image byte.
    EXPECT_EQ(quarn_data_mod_read_rom(ctx.get(), 0x150, true), image[0x150]);
    EXPECT_EQ(quarn_data_mod_read_rom(ctx.get(), 0x151, true), image[0x151]);
    EXPECT_EQ(quarn_data_mod_read_rom(ctx.get(), image.size(), false), 0xFF);
    EXPECT_EQ(quarn_data_mod_read_rom(nullptr, 0x150, false), 0xFF);
}

// Many entries of mixed lengths and gaps, one at offset 0 and one at the image end: every byte
// reads as the plain walk over the entries says.
TEST_F(DataMod, OverlayAgreesWithAWalkOverTheEntries) {
    std::vector<ModEntry> entries;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < 300; ++i) {
        const uint32_t length = 1 + i % 5;
        entries.push_back(patch(image, offset, length));
        // Lengths repeat every five entries and gaps every four, so each length meets each gap.
        // The first entries start at 0, 1, 6 and 11, which includes a pair that touches.
        offset += length + (i * 7) % 4; // gaps of 0 to 3 bytes
    }
    const uint32_t end = uint32_t(image.size());
    entries.push_back(patch(image, end - 2, 2));
    const ModFile mod = mod_for(image, entries);
    ASSERT_EQ(load(mod), QUARN_DATA_MOD_OK);
    for (uint64_t at = 0; at < offset + 8; ++at)
        ASSERT_EQ(quarn_data_mod_read_rom(ctx.get(), at, false), expected_byte(image, mod, at))
            << at;
    // Runs two bytes past the image end, where both sides must give 0xFF.
    for (uint64_t at = end - 8; at < end + 2ull; ++at)
        ASSERT_EQ(quarn_data_mod_read_rom(ctx.get(), at, false), expected_byte(image, mod, at))
            << at;
}

// The machine sees the mod through the bus, in bank 0 and a switched bank.
TEST_F(DataMod, BusReadsSeeTheMod) {
    const ModFile mod = good_mod();
    ASSERT_EQ(load(mod), QUARN_DATA_MOD_OK);
    EXPECT_EQ(gb_read8(ctx.get(), 0x0150), mod.entries[0].replacement[0]);
    EXPECT_EQ(gb_read8(ctx.get(), 0x0152), image[0x152]);
    // A write to 0x2000 selects the ROM bank shown at 0x4000, so 0x4010 now maps to image offset
    // 0x14010.
    gb_write8(ctx.get(), 0x2000, 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(gb_read8(ctx.get(), uint16_t(0x4010 + i)), mod.entries[1].replacement[i]) << i;
    gb_write8(ctx.get(), 0x2000, 4);
    // With bank 4 selected the same address maps to 4 * 0x4000 + 0x10 = 0x10010, which has no
    // patch. A lookup by bus address instead of image offset would fail here.
    EXPECT_EQ(gb_read8(ctx.get(), 0x4010), image[0x10010]);
}

// A ROM source page under a mod: OAM DMA copies the replacement bytes.
TEST_F(DataMod, OamDmaCopiesReplacementBytes) {
    const ModFile mod = mod_for(image, {patch(image, 0x0210, 0x20), patch(image, 0x0280, 0x10)});
    ASSERT_EQ(load(mod), QUARN_DATA_MOD_OK);
    // Turns the LCD off before the transfer.
    gb_write8(ctx.get(), 0xFF40, 0x00);
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0x0210), mod.entries[0].replacement[0]);
    // Starts a copy of 160 bytes from 0x0200 to 0x029F. The entries land at OAM indexes 0x10 to
    // 0x2F and 0x80 to 0x8F, with plain image bytes around them.
    gb_write8(ctx.get(), 0xFF46, 0x02);
    // The copy takes 640 clock cycles at four per byte, so 700 leaves room for the start delay.
    for (int t = 0; t < 700; t += 4)
        gb_tick(ctx.get(), 4);
    ASSERT_EQ(ctx->dma.active, 0);
    for (int i = 0; i < 160; ++i)
        ASSERT_EQ(ctx->oam[i], expected_byte(image, mod, 0x0200 + i)) << "OAM index " << i;
}

// The interpreter reads code and data through the bus, so a patched operand and a patched data
// byte both change what it does.
TEST_F(DataMod, InterpretedCodeSeesPatchedOperandsAndData) {
    // The program has to be in the image before the context is made, since both the loaded ROM and
    // the digest come from it.
    use_image([] {
        std::vector<uint8_t> im = make_bank_stamped_image(2, 0x00);
        const uint8_t program[] = {
            0x3E, 0x11,       // LD A,0x11
            0xEA, 0x00, 0xC0, // LD (C000),A
            0xFA, 0x00, 0x02, // LD A,(0200)
            0xEA, 0x01, 0xC0, // LD (C001),A
            0x76,             // HALT
        };
        std::memcpy(&im[0x0100], program, sizeof program);
        im[0x0200] = 0x33;
        return im;
    }());
    // Offset 0x0101 is the operand of the first LD A. Unpatched, the program would store 0x11 and
    // 0x33; with the mod it must store 0x22 and 0x44.
    ModFile mod = mod_for(image, {patch(image, 0x0101, 1), patch(image, 0x0200, 1)});
    // Each new value is one byte long like the entry it replaces, so the stored lengths still
    // hold.
    mod.entries[0].replacement = {0x22};
    mod.entries[1].replacement = {0x44};
    ASSERT_EQ(load(mod), QUARN_DATA_MOD_OK);
    gb_interpret(ctx.get(), 0x0100);
    EXPECT_EQ(ctx->wram[0], 0x22);
    EXPECT_EQ(ctx->wram[1], 0x44);
}

} // namespace
