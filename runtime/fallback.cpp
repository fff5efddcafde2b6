/*
 * Runs the interpreter where dispatch found no translated code and keeps the statistics of it in
 * the context. quarn_execute_dispatch_fallback books the fallback under a site and calls
 * gb_interpret, which reports its session back through quarn_note_interpreter_session. The totals
 * grow there, so the site's share is their difference across the call. Hotspots are sorted again
 * after each session, which both the search for a slot and the printed ranking depend on. The
 * flush prints it all to stderr once and disarms itself. The recorded ROM entries are
 * process-wide, with a switch and an output file of their own.
 */
#include "fallback.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>

#include "context.h"
#include "scheduler.h"
#include "staged_file.h"
#include "switches.h"

// The context the flush reports on; while it is null the flush prints nothing.
GBContext* quarn_interpreter_summary_ctx = nullptr;
uint8_t quarn_interpreter_summary_enabled = 0;
// Upper bound on the hotspot lines of a summary; the site inventory is not cut by it.
uint32_t quarn_interpreter_summary_limit = 8;
uint8_t quarn_interpreter_summary_atexit_registered = 0;
uint64_t quarn_translated_rom_instructions = 0;
uint64_t quarn_interpreted_rom_instructions = 0;
uint8_t quarn_fallback_entry_recording_enabled = 0;

namespace {

using ull = unsigned long long;

// Exclusive end of the ROM area: 7FFF is the last address that can be recorded.
constexpr uint16_t kRomEnd = 0x8000;

// bank << 16 | address; ordered, so the file reads bank by bank.
std::set<uint32_t> g_fallback_entries;

// Only what the translation tool can take as an entry: the fixed area under bank 0, the
// switchable area under a bank from 1 up.
void record_entry(uint16_t bank, uint16_t address) {
    // The two halves must agree: bank 5 at 4123 is kept as key 0x54123, while bank 0 at 4123 and
    // bank 5 at 0150 are dropped. A repeated location changes nothing, since the set holds each
    // key once.
    if (address >= kRomEnd || (bank == 0) != (address < 0x4000)) return;
    g_fallback_entries.insert(uint32_t(bank) << 16 | address);
}

// The frame in progress, numbered from 1: it is frame 1 while completed_frames is still 0.
uint64_t current_frame(const GBContext* ctx) {
    return ctx->completed_frames + 1;
}

// Runs before the interpreter does. The first_ pair is written only while frame_fallbacks is 0, so
// it keeps the location that opened the count, while the last_ pair follows every call.
void note_fallback(GBContext* ctx, uint16_t bank, uint16_t address) {
    if (ctx->frame_fallbacks == 0) {
        ctx->first_fallback_bank = bank;
        ctx->first_fallback_address = address;
    }
    ctx->fallback_taken = 1;
    ctx->fallback_bank = ctx->last_fallback_bank = bank;
    ctx->fallback_address = ctx->last_fallback_address = address;
    ++ctx->frame_fallbacks;
    ++ctx->total_fallbacks;
}

// The reason is part of the key, so one address reached for two reasons has two sites.
// compiled_bank_variants is not, and a site keeps the value from its first fallback.
GBFallbackSite* find_site(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t reason) {
    for (uint16_t i = 0; i < ctx->fallback_site_count; ++i) {
        GBFallbackSite* site = &ctx->fallback_sites[i];
        if (site->bank == bank && site->address == address && site->reason == reason) return site;
    }
    return nullptr;
}

// Null when the table is full.
GBFallbackSite* add_site(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t reason,
                         uint16_t compiled_bank_variants) {
    // A full table evicts nothing: the earliest sites stay, and the caller counts the fallback as
    // dropped.
    if (ctx->fallback_site_count >= GB_FALLBACK_SITE_COUNT) return nullptr;
    GBFallbackSite* site = &ctx->fallback_sites[ctx->fallback_site_count++];
    *site = GBFallbackSite{};
    site->used = 1;
    site->reason = reason;
    site->bank = bank;
    site->address = address;
    site->compiled_bank_variants = compiled_bank_variants;
    site->first_frame = site->last_frame = current_frame(ctx);
    return site;
}

// The entry for (bank, address): the existing one, a free one claimed, or the last-sorting one
// taken over with its statistics discarded.
GBInterpreterHotspot* claim_hotspot(GBContext* ctx, uint16_t bank, uint16_t address) {
    // Slot 0 only starts the comparison; if the table is full and holds no match, the scan ends
    // with the entry that sorts last.
    GBInterpreterHotspot* candidate = &ctx->hotspots[0];
    for (GBInterpreterHotspot& entry : ctx->hotspots) {
        // Stopping at the first free slot misses no match, because the sort keeps used entries
        // ahead of free ones.
        if (!entry.used) {
            candidate = &entry;
            break;
        }
        if (entry.bank == bank && entry.address == address) return &entry;
        if (quarn_compare_hotspots_desc(&entry, candidate) > 0) candidate = &entry;
    }
    *candidate = GBInterpreterHotspot{};
    candidate->used = 1;
    candidate->bank = bank;
    candidate->address = address;
    return candidate;
}

// Insertion sort suits a table in which one session changes one entry. Only a result above 0 moves
// an entry, so equal ones keep their order.
void sort_hotspots(GBInterpreterHotspot* table) {
    for (int i = 1; i < GB_HOTSPOT_COUNT; ++i) {
        const GBInterpreterHotspot moving = table[i];
        int j = i;
        for (; j > 0 && quarn_compare_hotspots_desc(&table[j - 1], &moving) > 0; --j)
            table[j] = table[j - 1];
        table[j] = moving;
    }
}

// Larger values sort first.
int compare_desc(uint64_t a, uint64_t b) {
    // Compared rather than subtracted: a 64-bit difference could lose its sign when narrowed to
    // int.
    return a > b ? -1 : a < b ? 1 : 0;
}

int compare_asc(uint32_t a, uint32_t b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// Lists the sites in the order they were first met. dropped counts fallbacks, not places: a place
// without a slot adds one each time it is hit, and complete=yes means that this has not happened.
void print_sites(const GBContext* ctx) {
    std::fprintf(stderr, "[INTERP] Fallback inventory: sites=%u dropped=%llu complete=%s\n",
                 unsigned(ctx->fallback_site_count), ull(ctx->fallback_sites_dropped),
                 ctx->fallback_sites_dropped == 0 ? "yes" : "no");
    for (uint16_t i = 0; i < ctx->fallback_site_count; ++i) {
        const GBFallbackSite& s = ctx->fallback_sites[i];
        std::fprintf(stderr,
                     "[INTERP] Fallback site #%u %03X:%04X reason=%s entries=%llu "
                     "instructions=%llu cycles=%llu first_frame=%llu last_frame=%llu "
                     "compiled_bank_variants=%u\n",
                     unsigned(i + 1), unsigned(s.bank), unsigned(s.address),
                     quarn_dispatch_fallback_reason_name(s.reason), ull(s.entries),
                     ull(s.instructions), ull(s.cycles), ull(s.first_frame), ull(s.last_frame),
                     unsigned(s.compiled_bank_variants));
    }
}

// Takes the ranking from the table's order; skipped entries use up neither a number nor the limit.
void print_hotspots(const GBContext* ctx, uint32_t limit) {
    uint32_t printed = 0;
    for (const GBInterpreterHotspot& h : ctx->hotspots) {
        if (printed >= limit) break;
        if (!h.used || h.entries == 0) continue;
        ++printed;
        std::fprintf(stderr,
                     "[INTERP] Hotspot #%u %03X:%04X entries=%llu instructions=%llu cycles=%llu "
                     "last_frame=%llu\n",
                     unsigned(printed), unsigned(h.bank), unsigned(h.address), ull(h.entries),
                     ull(h.instructions), ull(h.cycles), ull(h.last_frame));
    }
}

void print_totals(const GBContext* ctx) {
    std::fprintf(stderr,
                 "[INTERP] Summary: fallbacks=%llu interpreter_entries=%llu "
                 "interpreter_instructions=%llu interpreter_cycles=%llu\n",
                 ull(ctx->total_fallbacks), ull(ctx->interpreter_entries),
                 ull(ctx->interpreter_instructions), ull(ctx->interpreter_cycles));
    print_hotspots(ctx, quarn_interpreter_summary_limit);
    if (ctx->coverage_gap)
        std::fprintf(stderr, "[INTERP] Coverage gap: opcode=%02X at %03X:%04X\n",
                     unsigned(ctx->coverage_gap_opcode), unsigned(ctx->coverage_gap_bank),
                     unsigned(ctx->coverage_gap_address));
}

void print_rom_share() {
    const uint64_t interpreted = quarn_interpreted_rom_instructions;
    const uint64_t executed = interpreted + quarn_translated_rom_instructions;
    // The test avoids dividing zero by zero when nothing ran. With 1 interpreted and 3 translated
    // instructions the share is 25.000%.
    const double share = executed ? 100.0 * double(interpreted) / double(executed) : 0.0;
    std::fprintf(stderr,
                 "[INTERP] ROM instructions: executed=%llu interpreted=%llu "
                 "interpreted_share=%.3f%%\n",
                 ull(executed), ull(interpreted), share);
}

bool is_other_than_regular(const char* path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as not regular even when it leads to
    // a regular file. A path that does not exist gives false, which lets the writer create it.
    return ::lstat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

} // namespace

const char* quarn_dispatch_fallback_reason_name(uint32_t reason) {
    switch (reason) {
    case GB_FALLBACK_ADDRESS_NOT_COMPILED: return "address_not_compiled";
    case GB_FALLBACK_BANK_NOT_COMPILED: return "bank_not_compiled";
    case GB_FALLBACK_PAGE_NOT_COMPILED: return "page_not_compiled";
    case GB_FALLBACK_WRITABLE_HRAM: return "writable_hram";
    default: return "unknown";
    }
}

void quarn_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t address,
                                     uint32_t reason, uint16_t compiled_bank_variants) {
    if (!ctx) return;
    if (quarn_fallback_entry_recording_enabled) record_entry(bank, address);
    // Only the value 1 turns site tracking on. Without it the code still runs, and gb_interpret
    // still keeps the session totals and hotspots.
    if (quarn_dispatch_fallback_tracking_enabled != 1) {
        gb_interpret(ctx, address);
        return;
    }
    note_fallback(ctx, bank, address);
    // Read before the run, as gb_interpret adds to interpreter_instructions before it returns.
    const uint64_t instructions_before = ctx->interpreter_instructions;
    const uint32_t cycles_before = ctx->cycles;
    // Found or claimed before the run, so a new site's first_frame is the frame in which the
    // session began; last_frame below is the one in which it ended.
    GBFallbackSite* site = find_site(ctx, bank, address, reason);
    if (!site) site = add_site(ctx, bank, address, reason, compiled_bank_variants);
    if (!site) {
        ++ctx->fallback_sites_dropped;
        gb_interpret(ctx, address);
        return;
    }
    gb_interpret(ctx, address);
    ++site->entries;
    site->instructions += ctx->interpreter_instructions - instructions_before;
    // The 32-bit difference stays right when the cycle counter wraps: from FFFFFFF0 to 00000010 it
    // is 32.
    site->cycles += uint32_t(ctx->cycles - cycles_before);
    site->last_frame = current_frame(ctx);
}

// Adds a finished session to the totals and to the hotspot of its start address. A session that
// ran no instruction still counts as an entry.
void quarn_note_interpreter_session(GBContext* ctx, uint16_t bank, uint16_t address,
                                    uint32_t instructions, uint32_t cycles) {
    if (!ctx) return;
    ++ctx->interpreter_entries;
    ctx->interpreter_instructions += instructions;
    ctx->interpreter_cycles += cycles;
    ctx->interp_instr += instructions;
    ctx->interp_cycles += cycles;
    GBInterpreterHotspot* entry = claim_hotspot(ctx, bank, address);
    ++entry->entries;
    entry->instructions += instructions;
    entry->cycles += cycles;
    entry->last_frame = current_frame(ctx);
    // Sorting moves records between slots, so it comes last: `entry` may point to another hotspot
    // afterwards.
    sort_hotspots(ctx->hotspots);
}

// Negative when a sorts first. Unused entries go last; used ones rank by cycles, then entries,
// then instructions. A full tie goes to the lower bank and address, so two used entries for
// different locations never compare equal.
int quarn_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b) {
    if (!a->used || !b->used) return a->used ? -1 : b->used ? 1 : 0;
    if (int c = compare_desc(a->cycles, b->cycles)) return c;
    if (int c = compare_desc(a->entries, b->entries)) return c;
    if (int c = compare_desc(a->instructions, b->instructions)) return c;
    if (int c = compare_asc(a->bank, b->bank)) return c;
    return compare_asc(a->address, b->address);
}

void quarn_flush_interpreter_summary() {
    GBContext* ctx = quarn_interpreter_summary_ctx;
    if (!ctx || quarn_interpreter_summary_enabled != 1) return;
    print_sites(ctx);
    if (ctx->total_fallbacks != 0 || ctx->interpreter_entries != 0 || ctx->coverage_gap != 0)
        print_totals(ctx);
    else
        std::fprintf(stderr, "[INTERP] No interpreter fallback recorded.\n");
    print_rom_share();
    // With both cleared, a second call returns at once and the summary is not printed twice.
    quarn_interpreter_summary_ctx = nullptr;
    quarn_interpreter_summary_enabled = 0;
    // Unhooks itself only; a different callback stays in place.
    if (quarn_instruction_limit_callback == quarn_flush_interpreter_summary)
        quarn_instruction_limit_callback = nullptr;
}

size_t quarn_recorded_fallback_entry_count() {
    return g_fallback_entries.size();
}

void quarn_clear_recorded_fallback_entries() {
    g_fallback_entries.clear();
}

// Builds the whole text first and hands it to the staged writer in one piece. An empty set gives a
// file with just the heading line.
bool quarn_write_fallback_entries(const char* path, const char** cause) {
    if (is_other_than_regular(path)) {
        *cause = "not a regular file";
        return false;
    }
    std::string text = "# ROM locations that ran in the interpreter (bank:address)\n";
    for (uint32_t key : g_fallback_entries) {
        // Room for the widest line: FFFF:7FFF, the newline and the terminator take 11 bytes.
        char line[16];
        std::snprintf(line, sizeof line, "%03X:%04X\n", unsigned(key >> 16),
                      unsigned(key & 0xFFFF));
        text += line;
    }
    GBStagedFile sf;
    if (gb_staged_write_file(&sf, path, text.data(), text.size())) return true;
    *cause = gb_staged_cause(&sf);
    return false;
}
