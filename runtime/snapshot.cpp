// The JSON state snapshot. The members and their order are a fixed schema for outside tools; the
// text goes through the staged writer, so a failed write never leaves half a file.

#include "snapshot.h"

#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "context.h"
#include "ppu/ppu.h"
#include "staged_file.h"

namespace {

// An upper limit, not a fixed length: memories() shows fewer bytes when the cartridge RAM is
// smaller.
constexpr size_t kEramShown = 256;
// Both ends count: 0xFF90 - 0xFF80 + 1 = 17.
constexpr size_t kHramToFf90 = 17;
constexpr size_t kWramBank = 0x1000;

// Each call must expand to at most 159 characters: vsnprintf returns the untruncated length, and
// that length is handed to the writer. Longer output has to be split over several calls, as the
// arrays are. The write's result is dropped here because the staged file remembers its first
// failure and the commit reports it.
[[gnu::format(printf, 2, 3)]] void emit(GBStagedFile* sf, const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length > 0) gb_staged_write(sf, text, size_t(length));
}

void begin_member(GBStagedFile* sf, const char* key) {
    emit(sf, "  \"%s\": ", key);
}

// JSON allows no comma after the last member, so exactly one member of the object may pass true.
void end_member(GBStagedFile* sf, bool last) {
    emit(sf, last ? "\n" : ",\n");
}

void number_member(GBStagedFile* sf, const char* key, uint64_t value) {
    begin_member(sf, key);
    emit(sf, "%llu", static_cast<unsigned long long>(value));
    end_member(sf, false);
}

// With a count of 0 this writes "[]" and never reads `bytes`, which may then be null.
void byte_array_member(GBStagedFile* sf, const char* key, const uint8_t* bytes, size_t count) {
    begin_member(sf, key);
    emit(sf, "[");
    for (size_t i = 0; i < count; ++i)
        emit(sf, i ? ", %u" : "%u", unsigned(bytes[i]));
    emit(sf, "]");
    end_member(sf, false);
}

const char* boolean(bool value) {
    return value ? "true" : "false";
}

// A field of at most `size` bytes, escaped so that any byte gives valid JSON.
void string_value(GBStagedFile* sf, const char* text, size_t size) {
    emit(sf, "\"");
    // Stops at a NUL or at `size`, whichever comes first, so a field filled to its end needs no
    // terminator.
    for (size_t i = 0; i < size && text[i]; ++i) {
        const auto byte = uint8_t(text[i]);
        if (byte == '"' || byte == '\\')
            emit(sf, "\\%c", char(byte));
        else if (byte < 0x20 || byte >= 0x7F)
            emit(sf, "\\u%04x", unsigned(byte));
        else
            emit(sf, "%c", char(byte));
    }
    emit(sf, "\"");
}

// Rebuilds the F register from the separately held flags; the low four bits are always 0. Z and C
// set give 0x80 | 0x10 = 0x90, shown as 144.
uint8_t packed_flags(const GBContext* ctx) {
    return uint8_t((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) |
                   (ctx->f_c ? 0x10 : 0));
}

void registers(GBStagedFile* sf, const GBContext* ctx) {
    number_member(sf, "a", ctx->a);
    number_member(sf, "f", packed_flags(ctx));
    number_member(sf, "b", ctx->b);
    number_member(sf, "c", ctx->c);
    number_member(sf, "d", ctx->d);
    number_member(sf, "e", ctx->e);
    number_member(sf, "h", ctx->h);
    number_member(sf, "l", ctx->l);
    number_member(sf, "sp", ctx->sp);
    number_member(sf, "pc", ctx->pc);
}

void counters_and_picture(GBStagedFile* sf, const GBContext* ctx) {
    number_member(sf, "cycles", ctx->cycles);
    number_member(sf, "total_cycles", ctx->total_cycles);
    number_member(sf, "completed_frames", ctx->completed_frames);
    // Without a picture unit both members are still written, as 0, so the schema does not change.
    number_member(sf, "ly", ctx->ppu ? ctx->ppu->ly : 0);
    number_member(sf, "ppu_mode", ctx->ppu ? ctx->ppu->mode : 0);
}

void clock(GBStagedFile* sf, const GBContext* ctx) {
    const GBRtc& rtc = ctx->rtc;
    begin_member(sf, "rtc");
    emit(sf,
         "{\"seconds\": %u, \"minutes\": %u, \"hours\": %u, \"day_low\": %u, \"day_high\": %u, "
         "\"cycle_remainder\": %llu, \"active\": %s}",
         unsigned(rtc.s), unsigned(rtc.m), unsigned(rtc.h), unsigned(rtc.dl), unsigned(rtc.dh),
         static_cast<unsigned long long>(rtc.last_time), boolean(rtc.active));
    end_member(sf, false);
}

void memories(GBStagedFile* sf, const GBContext* ctx) {
    // This array repeats the first 17 bytes of the next one; both start at hram[0].
    byte_array_member(sf, "hram_ff80_ff90", ctx->hram, kHramToFf90);
    byte_array_member(sf, "hram_ff80_fffe", ctx->hram, GB_HRAM_SIZE);
    byte_array_member(sf, "wram_bank_0_c000_cfff", ctx->wram, kWramBank);
    // Always bank 1, whichever bank the game has mapped at D000.
    byte_array_member(sf, "wram_bank_1_d000_dfff", ctx->wram + kWramBank, kWramBank);
    // A missing RAM counts as size 0, so the null pointer is never read. A size of 0x2000 shows
    // 256 bytes, a size of 100 shows 100.
    const size_t eram = ctx->eram ? size_t(ctx->eram_size) : 0;
    byte_array_member(sf, "eram_a000_a0ff", ctx->eram, eram < kEramShown ? eram : kEramShown);
}

void host_configuration(GBStagedFile* sf, const GBConfig& config) {
    const bool present = config.present != 0;
    begin_member(sf, "host_configuration");
    emit(sf,
         "{\"present\": %s, \"applied\": %s, \"enabled\": %s, \"policy_id\": ", boolean(present),
         boolean(config.applied), boolean(config.enabled));
    // When no configuration is present, the text fields are written empty whatever they hold. The
    // size passed is still the field's, which is harmless because string_value stops at the
    // literal's NUL.
    string_value(sf, present ? config.policy_id : "", sizeof(config.policy_id));
    emit(sf, ", \"sha256\": ");
    string_value(sf, present ? config.sha256 : "", sizeof(config.sha256));
    emit(sf, "}");
    end_member(sf, false);
}

// The words are part of the schema; 0 and any unknown number read as "none".
const char* outcome_name(uint32_t outcome) {
    switch (outcome) {
    case 1: return "committed";
    case 2: return "aborted";
    case 3: return "validation_failed";
    case 4: return "commit_failed";
    default: return "none";
    }
}

void semantic_transaction(GBStagedFile* sf, const GBSemanticTransaction& t) {
    const size_t capacity = sizeof(t.dirty_ranges) / sizeof(t.dirty_ranges[0]);
    // The count is clamped to the array, so a larger one cannot make the loop read past
    // dirty_ranges; the extra ranges are not reported.
    const size_t count = t.dirty_range_count < capacity ? t.dirty_range_count : capacity;
    begin_member(sf, "semantic_transaction");
    emit(sf, "{\"sequence\": %llu, \"outcome\": \"%s\", \"dirty_ranges\": [",
         static_cast<unsigned long long>(t.sequence), outcome_name(t.outcome));
    for (size_t i = 0; i < count; ++i) {
        const GBDirtyRange& r = t.dirty_ranges[i];
        emit(sf, "%s{\"space\": %u, \"bank\": %u, \"address\": %u, \"width\": %u}", i ? ", " : "",
             unsigned(r.space), unsigned(r.bank), unsigned(r.address), unsigned(r.width));
    }
    emit(sf, "]}");
    end_member(sf, false);
}

} // namespace

// The memories are checked here because memories() reads hram and wram without a test of its own;
// eram and ppu may be null. Bad arguments fail with EINVAL before any stage exists.
bool gb_context_write_state_json(const GBContext* ctx, const char* path) {
    if (!ctx || !path || !path[0] || !ctx->hram || !ctx->wram) {
        errno = EINVAL;
        return false;
    }
    GBStagedFile sf;
    if (!gb_staged_open(&sf, path)) return false;
    // No step below is checked: after a first failure each later write does nothing, and the
    // commit returns false with that failure's errno.
    emit(&sf, "{\n");
    registers(&sf, ctx);
    counters_and_picture(&sf, ctx);
    clock(&sf, ctx);
    memories(&sf, ctx);
    host_configuration(&sf, ctx->config);
    semantic_transaction(&sf, ctx->semantic_transaction);
    // Written out by hand because number_member always adds a comma, and this member is the last.
    begin_member(&sf, "dispatch_fallbacks");
    emit(&sf, "%llu", static_cast<unsigned long long>(ctx->total_fallbacks));
    end_member(&sf, true);
    emit(&sf, "}\n");
    // The commit also closes the stream and releases the stage's lock, so a new early return after
    // the open would have to call gb_staged_abort.
    return gb_staged_commit(&sf);
}
