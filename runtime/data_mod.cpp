/*
 * Loads a patch file for the context's ROM image and overlays its bytes on ROM reads. Loading
 * drops the current mod, checks the header against the image, then reads the entries in file
 * order, each one tested for range and for matching source bytes before it is recorded. The
 * finished mod is published in ctx->data_mod only when the whole file has passed. Reads then find
 * the covering entry by binary search, which depends on the ascending, non-overlapping order
 * enforced during loading.
 */
#include "data_mod.h"
#include "le_bytes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context.h"
#include "file_open.h"
#include "printable.h"
#include "sha256.h"

// Zero turns the countdown off. A value of 1 fails the next allocation, after which the counter is
// back at 0 and later ones go through.
uint32_t quarn_data_mod_alloc_fail_countdown = 0;

namespace {

void* mod_alloc(size_t size) {
    // The first test keeps a counter of zero from being decremented and wrapping round.
    if (quarn_data_mod_alloc_fail_countdown != 0 && --quarn_data_mod_alloc_fail_countdown == 0)
        return nullptr;
    // malloc(0) may return null, which callers would take for exhausted memory, so at least one
    // byte is requested.
    return std::malloc(size ? size : 1);
}

// Zeroed memory matters to free_mod: a mod fresh from here has no entries and a count of 0, so it
// can be freed at any stage of building. The product is not checked for overflow; read_header caps
// the entry count before it is used here.
void* mod_calloc(size_t count, size_t size) {
    void* p = mod_alloc(count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

bool read_exact(FILE* file, uint8_t* into, size_t size) {
    return std::fread(into, 1, size, file) == size;
}

// Also takes a half-built mod. entry_count covers only recorded entries, so exactly the
// replacements the mod owns are freed.
void free_mod(GBDataMod* mod) {
    if (!mod) return;
    if (mod->entries)
        for (uint64_t i = 0; i < mod->entry_count; ++i)
            std::free(mod->entries[i].replacement);
    std::free(mod->entries);
    std::free(mod);
}

bool image_digest_matches(const GBContext* ctx, const uint8_t* expected) {
    uint8_t digest[QUARN_SHA256_SIZE];
    // Hashes the image itself, without any overlay, since the image is never modified by a mod.
    quarn_sha256(ctx->rom_image, ctx->rom_image_size, digest);
    return std::memcmp(digest, expected, QUARN_SHA256_SIZE) == 0;
}

// Checks the header against the context's image; on success gives the entry count and keeps the
// identifier.
int read_header(FILE* file, const GBContext* ctx, uint8_t* identifier, uint32_t* count) {
    uint8_t header[QUARN_DATA_MOD_HEADER_SIZE];
    if (!read_exact(file, header, sizeof header)) return QUARN_DATA_MOD_INVALID_ARTIFACT;
    if (std::memcmp(header, QUARN_DATA_MOD_MAGIC, sizeof QUARN_DATA_MOD_MAGIC) != 0)
        return QUARN_DATA_MOD_INVALID_ARTIFACT;
    // The version is tested before the header size, so a file of another version reports an ABI
    // mismatch even if its header size differs too.
    if (uint32_t(get_le(header + 8, 4)) != QUARN_DATA_MOD_VERSION)
        return QUARN_DATA_MOD_ABI_MISMATCH;
    if (uint32_t(get_le(header + 12, 4)) != QUARN_DATA_MOD_HEADER_SIZE)
        return QUARN_DATA_MOD_INVALID_ARTIFACT;
    // The size test comes first so that a mod for another image is refused without hashing.
    if (get_le(header + 16, 8) != ctx->rom_image_size) return QUARN_DATA_MOD_ROM_MISMATCH;
    // The digest takes bytes 24 to 55 of the header, the identifier 56 to 87 and the entry count
    // 88 to 91.
    if (!image_digest_matches(ctx, header + 24)) return QUARN_DATA_MOD_ROM_MISMATCH;
    *count = uint32_t(get_le(header + 88, 4));
    if (*count < 1 || *count > QUARN_DATA_MOD_MAX_ENTRIES) return QUARN_DATA_MOD_INVALID_ARTIFACT;
    std::memcpy(identifier, header + 56, 32);
    return QUARN_DATA_MOD_OK;
}

// Checks an entry's range against the image, the previous entry and the patch budget.
bool entry_range_valid(const GBContext* ctx, const GBDataMod* mod, uint64_t offset, uint64_t length,
                       uint64_t patched) {
    const uint64_t size = ctx->rom_image_size;
    // Testing offset > size first keeps the subtraction from wrapping. With size 0x8000, offset
    // 0x7FFF and length 2, one byte is left and the entry is refused.
    if (length == 0 || offset > size || size - offset < length) return false;
    if (mod->entry_count > 0) {
        const GBDataModEntry& previous = mod->entries[mod->entry_count - 1];
        // Entries may touch: after one at 0x100 with length 4, the next may start at 0x104 but not
        // at 0x103.
        if (offset < previous.rom_offset + previous.length) return false;
    }
    // This runs before read_entry_bytes allocates, so a length from the file cannot ask for more
    // than the patch budget.
    return patched + length <= QUARN_DATA_MOD_MAX_PATCHED_BYTES;
}

// Reads the source and replacement bytes of an entry whose range is valid and records it.
int read_entry_bytes(FILE* file, const GBContext* ctx, GBDataMod* mod, uint64_t offset,
                     uint64_t length) {
    // The file holds all source bytes first, then as many replacement bytes. The source serves
    // only for the comparison and is freed on every path.
    auto* source = static_cast<uint8_t*>(mod_alloc(length));
    auto* replacement = static_cast<uint8_t*>(mod_alloc(length));
    int status = QUARN_DATA_MOD_OK;
    if (!source || !replacement)
        status = QUARN_DATA_MOD_OUT_OF_MEMORY;
    else if (!read_exact(file, source, length) || !read_exact(file, replacement, length))
        status = QUARN_DATA_MOD_INVALID_ARTIFACT;
    else if (std::memcmp(source, ctx->rom_image + offset, length) != 0)
        status = QUARN_DATA_MOD_SOURCE_MISMATCH;
    std::free(source);
    if (status != QUARN_DATA_MOD_OK) {
        std::free(replacement);
        return status;
    }
    // Ownership of the replacement passes to the mod here, and the count rises only now, so a
    // failed entry is never seen by free_mod.
    mod->entries[mod->entry_count++] = {offset, length, replacement};
    return QUARN_DATA_MOD_OK;
}

int read_entries(FILE* file, const GBContext* ctx, GBDataMod* mod, uint32_t count) {
    uint64_t patched = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t head[8];
        if (!read_exact(file, head, sizeof head)) return QUARN_DATA_MOD_INVALID_ARTIFACT;
        const uint64_t offset = get_le(head, 4);
        const uint64_t length = get_le(head + 4, 4);
        if (!entry_range_valid(ctx, mod, offset, length, patched))
            return QUARN_DATA_MOD_INVALID_ARTIFACT;
        const int status = read_entry_bytes(file, ctx, mod, offset, length);
        if (status != QUARN_DATA_MOD_OK) return status;
        patched += length;
    }
    // The file must end right after the last entry. fread returns 0 for a read error as well as at
    // the end, hence the ferror test.
    uint8_t extra;
    if (std::fread(&extra, 1, 1, file) != 0 || std::ferror(file))
        return QUARN_DATA_MOD_INVALID_ARTIFACT;
    return QUARN_DATA_MOD_OK;
}

// Builds the mod from an open file; on failure frees whatever it built.
int build_mod(FILE* file, const GBContext* ctx, GBDataMod** out) {
    uint8_t identifier[32];
    uint32_t count = 0;
    int status = read_header(file, ctx, identifier, &count);
    if (status != QUARN_DATA_MOD_OK) return status;
    auto* mod = static_cast<GBDataMod*>(mod_calloc(1, sizeof(GBDataMod)));
    if (mod) mod->entries = static_cast<GBDataModEntry*>(mod_calloc(count, sizeof(GBDataModEntry)));
    if (!mod || !mod->entries) {
        free_mod(mod);
        return QUARN_DATA_MOD_OUT_OF_MEMORY;
    }
    std::memcpy(mod->identifier, identifier, sizeof identifier);
    status = read_entries(file, ctx, mod, count);
    if (status != QUARN_DATA_MOD_OK) {
        free_mod(mod);
        return status;
    }
    *out = mod;
    return QUARN_DATA_MOD_OK;
}

} // namespace

int quarn_data_mod_load_file(GBContext* ctx, const char* path) {
    if (!ctx) return QUARN_DATA_MOD_INVALID_ARGUMENT;
    // Unloading comes before the other argument checks, so even an empty path drops the old mod.
    quarn_data_mod_unload(ctx);
    if (!path || !path[0] || !ctx->rom_image || ctx->rom_image_size == 0)
        return QUARN_DATA_MOD_INVALID_ARGUMENT;
    GBInputFile in;
    if (!gb_open_input(&in, path, QUARN_DATA_MOD_MAX_FILE_SIZE)) {
        // The status alone names no file and no cause.
        std::fprintf(stderr, "[DATA-MOD] Cannot read '%s': %s\n", quarn_printable(path).c_str(),
                     gb_input_problem(&in));
        if (in.status == GB_INPUT_NOT_REGULAR) return QUARN_DATA_MOD_NOT_REGULAR_FILE;
        return in.status == GB_INPUT_TOO_LARGE ? QUARN_DATA_MOD_INVALID_ARTIFACT
                                               : QUARN_DATA_MOD_IO_ERROR;
    }
    FILE* file = in.file;
    GBDataMod* mod = nullptr;
    const int status = build_mod(file, ctx, &mod);
    std::fclose(file);
    // mod is still null if build_mod failed, so a failed load leaves the context without a mod.
    ctx->data_mod = mod;
    return status;
}

void quarn_data_mod_unload(GBContext* ctx) {
    if (!ctx) return;
    free_mod(ctx->data_mod);
    // Clearing the pointer makes a second unload harmless and sends reads back to the plain image.
    ctx->data_mod = nullptr;
}

uint64_t quarn_data_mod_entry_count(const GBContext* ctx) {
    return ctx && ctx->data_mod ? ctx->data_mod->entry_count : 0;
}

uint8_t quarn_data_mod_read_rom(GBContext* ctx, uint64_t offset, bool raw) {
    if (!ctx || !ctx->rom_image || offset >= ctx->rom_image_size) return 0xFF;
    const GBDataMod* mod = ctx->data_mod;
    if (raw || !mod || mod->entry_count == 0) return ctx->rom_image[offset];
    // The last entry starting at or before the offset is the only one that can hold it.
    uint64_t low = 0, high = mod->entry_count;
    // Ends with low as the number of entries starting at or before the offset. For entries at
    // 0x100 (length 4) and 0x200, offset 0x102 gives low = 1 and reads replacement[2] of the
    // first; offset 0x104 also gives low = 1 but lies past its end, so the image byte is returned.
    while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        if (mod->entries[mid].rom_offset <= offset)
            low = mid + 1;
        else
            high = mid;
    }
    if (low > 0) {
        const GBDataModEntry& entry = mod->entries[low - 1];
        if (offset - entry.rom_offset < entry.length)
            return entry.replacement[offset - entry.rom_offset];
    }
    return ctx->rom_image[offset];
}

const char* quarn_data_mod_status_string(int code) {
    // Indexed by status code, so the order must follow the QUARN_DATA_MOD_ constants from 0 to 8.
    static const char* const kTexts[] = {
        "ok",
        "invalid argument",
        "I/O error",
        "invalid artifact",
        "ABI mismatch",
        "ROM mismatch",
        "source byte mismatch",
        "out of memory",
        "not a regular file",
    };
    if (code < 0 || code >= int(sizeof kTexts / sizeof kTexts[0])) return "unknown";
    return kTexts[code];
}
