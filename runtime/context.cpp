// The machine context's life cycle: create, reset, load a cartridge image, callbacks, destroy.

#include "context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "data_mod.h"
#include "file_open.h"
#include "persistence.h"
#include "port.h"
#include "ppu/ppu.h"
#include "trace.h"

// Builds a machine context, brings it to its power-on state, gives it a cartridge and tears it
// down again. Creation allocates the memories, then the picture and audio units, and ends in a
// full reset, which needs the I/O page to exist. Loading an image replaces the cartridge, its
// clock and its external RAM but leaves CPU registers and bank selection alone, so a reset must
// follow before the new mapper type decides whether RAM starts enabled. Saved progress comes in
// when a battery cartridge is decoded or when a load callback first appears, and goes out in
// destruction, before any memory is freed. The context owns its buffers, while trace files are
// counted in a list shared by all contexts.
uint32_t gb_context_alloc_fail_countdown = 0;

namespace {

// The bitmap every licensed cartridge carries at 0x0104; a second copy at 0x40104 marks an MBC1
// multicart, whose games each start with their own header.
const uint8_t kCartridgeHeaderLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};
// This is 0x104 bytes into ROM bank 16 (16 * 0x4000 = 0x40000), where a second game's header would
// sit.
constexpr size_t kMulticartLogoOffset = 0x40104;
constexpr size_t kHeaderLength = 330; // through the RAM size byte at 0x149

// Memory comes back zeroed, and the rest of the life cycle relies on it: pointers not yet set are
// null, so a half-built context can go straight to gb_context_destroy.
void* context_alloc(size_t size) {
    // The zero test comes first so that an idle counter never wraps. With the counter at 3,
    // creation gets the context (2 left) and WRAM (1 left), then VRAM fails; the counter is then 0
    // and later allocations go through.
    if (gb_context_alloc_fail_countdown != 0 && --gb_context_alloc_fail_countdown == 0)
        return nullptr;
    // An empty request still gets one byte, so null means failure and nothing else; loading a
    // zero-length image depends on this.
    return std::calloc(1, size ? size : 1);
}

// Trace files are shared by name, so two contexts of one run never truncate each other's output;
// the last context that uses a file closes it.
struct SharedTrace {
    char* name;
    FILE* file;
    unsigned users;
    SharedTrace* next;
};
// The list has no lock, so contexts must not be created or destroyed on two threads at once.
SharedTrace* g_shared_traces = nullptr;

// Returns the already open file when the name matches exactly, adding one user; otherwise opens it
// and puts a new entry at the head. Each non-null result must be paired with one
// release_trace_file.
FILE* acquire_trace_file(const char* name) {
    for (SharedTrace* trace = g_shared_traces; trace; trace = trace->next) {
        if (std::strcmp(trace->name, name) != 0) continue;
        ++trace->users;
        return trace->file;
    }
    auto* trace = static_cast<SharedTrace*>(std::calloc(1, sizeof(SharedTrace)));
    if (trace) trace->name = strdup(name);
    int error = 0; // a trace that cannot be opened stays off without a message
    if (trace && trace->name) trace->file = gb_open_output(name, &error);
    // One branch handles a failed entry, name copy or open: the entry was zeroed, so whatever was
    // not reached is null and can be freed as it is.
    if (!trace || !trace->file) {
        if (trace) std::free(trace->name);
        std::free(trace);
        return nullptr;
    }
    trace->users = 1;
    trace->next = g_shared_traces;
    g_shared_traces = trace;
    return trace->file;
}

void release_trace_file(FILE* file) {
    if (!file) return;
    // Walks the links rather than the entries, so unlinking the head works the same way as
    // unlinking any other entry.
    for (SharedTrace** link = &g_shared_traces; *link; link = &(*link)->next) {
        SharedTrace* trace = *link;
        if (trace->file != file) continue;
        // With two users, the first release drops the count to 1 and only flushes, putting the
        // leaving context's output in the file; the second reaches 0 and closes it.
        if (--trace->users != 0) {
            std::fflush(file);
            return;
        }
        std::fclose(file);
        *link = trace->next;
        std::free(trace->name);
        std::free(trace);
        return;
    }
    std::fclose(file); // opened by someone else but handed to the context, which owns it
}

void open_trace_files(GBContext* ctx) {
    if (quarn_trace_filename) {
        ctx->entry_trace_file = acquire_trace_file(quarn_trace_filename);
        if (ctx->entry_trace_file) {
            // Set only once the file is open, so the flag is never on without a file to write to.
            ctx->entry_trace_enabled = 1;
            std::fprintf(stderr, "[QUARN] Tracing entry points to %s\n", quarn_trace_filename);
        }
    }
    if (quarn_ppu_trace_filename) {
        ctx->ppu_trace_file = acquire_trace_file(quarn_ppu_trace_filename);
        if (ctx->ppu_trace_file)
            std::fprintf(stderr, "[QUARN] Tracing PPU state to %s (frames %llu-%llu)\n",
                         quarn_ppu_trace_filename,
                         static_cast<unsigned long long>(quarn_ppu_trace_start_frame),
                         static_cast<unsigned long long>(quarn_ppu_trace_end_frame));
    }
}

void init_config(GBContext* ctx, const GBConfig* config) {
    if (config) {
        ctx->config = *config;
    } else {
        // Without a caller's config this is a DMG with sound and serial on; the remaining fields
        // keep the zeros of the allocation.
        ctx->config.model = 0;
        ctx->config.audio_enabled = 1;
        ctx->config.serial_enabled = 1;
        ctx->config.reserved_word = 100;
    }
    // Compatibility mode means a DMG game on a CGB, so it is dropped for other models.
    // gb_context_reset repeats this because the config may change after creation.
    if (ctx->config.model != 1) ctx->config.cgb_compatibility_mode = 0;
}

// Each allocation is tried only if the one before it succeeded, so a failure leaves all later
// pointers null and testing the last one, io, answers for all five.
bool allocate_memories(GBContext* ctx) {
    ctx->wram = static_cast<uint8_t*>(context_alloc(GB_WRAM_SIZE));
    if (ctx->wram) ctx->vram = static_cast<uint8_t*>(context_alloc(GB_VRAM_SIZE));
    if (ctx->vram) ctx->oam = static_cast<uint8_t*>(context_alloc(GB_OAM_SIZE));
    if (ctx->oam) ctx->hram = static_cast<uint8_t*>(context_alloc(GB_HRAM_SIZE));
    if (ctx->hram) ctx->io = static_cast<uint8_t*>(context_alloc(GB_IO_SIZE));
    return ctx->io != nullptr;
}

// Called on creation and on cartridge load but not on reset, so the cartridge clock survives a
// reset. Setting active to 1 matches the cleared halt bit in dh.
void reset_rtc(GBContext* ctx) {
    ctx->rtc = GBRtc{};
    ctx->rtc.active = 1;
}

// Drops everything in flight, such as transfers, stalls, interrupt state and half-counted audio or
// serial cycles, so that none of it finishes after the reset. Memory contents and the
// configuration are not touched.
void clear_run_state(GBContext* ctx) {
    ctx->ime = ctx->ime_pending = ctx->halted = ctx->stopped = 0;
    ctx->stop_mode_active = ctx->halt_bug = ctx->single_step = ctx->cgb_double_speed = 0;
    ctx->cgb_system_cycle_remainder = 0;
    ctx->dma = GBOamDma{};
    ctx->hdma = GBHdma{};
    ctx->stall_cycles = 0;
    ctx->stall_active = 0;
    ctx->audio_pending_cycles = ctx->audio_cycles_until_sample = 0;
    ctx->audio_span_div = 0;
    ctx->audio_span_remainder = ctx->audio_span_double_speed = 0;
    ctx->serial_active = ctx->serial_fast_clock = 0;
    ctx->serial_cycles_remaining = 0;
    ctx->rtc_mode = ctx->rtc_reg = 0;
    // A reload pending from before the reset would otherwise overwrite the cleared TIMA.
    ctx->tima_reload = 0;
    // Joypad lines read low when pressed, so all ones means no button is held.
    ctx->last_joypad = 0xFF;
    // Zero sends the next tick down the full path, which works out the next event from the new
    // state instead of trusting a span computed before the reset.
    ctx->tick_quiet_cycles = 0;
}

void clear_lcd_accounting(GBContext* ctx) {
    ctx->lcd_off = 0;
    ctx->lcd_off_start_cycles = ctx->lcd_off_start_frame_cycles = ctx->lcd_off_cycles = 0;
    ctx->lcd_transitions = ctx->lcd_spans = ctx->last_lcd_off_span = 0;
    ctx->total_lcd_off_cycles = ctx->total_lcd_transitions = ctx->total_lcd_spans = 0;
}

void clear_statistics(GBContext* ctx) {
    ctx->fallback_taken = 0;
    ctx->fallback_bank = ctx->fallback_address = 0;
    ctx->frame_fallbacks = 0;
    ctx->total_fallbacks = 0;
    ctx->first_fallback_bank = ctx->first_fallback_address = 0;
    ctx->last_fallback_bank = ctx->last_fallback_address = 0;
    ctx->interpreter_entries = ctx->interpreter_instructions = ctx->interpreter_cycles = 0;
    ctx->interp_instr = ctx->interp_cycles = 0;
    ctx->coverage_gap = ctx->coverage_gap_opcode = 0;
    ctx->coverage_gap_bank = ctx->coverage_gap_address = 0;
    std::memset(ctx->hotspots, 0, sizeof(ctx->hotspots));
    std::memset(ctx->fallback_sites, 0, sizeof(ctx->fallback_sites));
    // Cleared together with the table, so the count never covers wiped entries.
    ctx->fallback_site_count = 0;
    ctx->fallback_sites_dropped = 0;
    ctx->completed_frames = 0;
    ctx->perf_counters = GBPerfCounters{};
}

void set_mapper_defaults(GBContext* ctx) {
    // ROM+RAM cartridges have no register to enable their RAM: it is always on.
    ctx->ram_enabled = ctx->mbc_type == 0x08 || ctx->mbc_type == 0x09;
    ctx->mbc_mode = 0;
    // The switchable ROM window starts at bank 1. The low and upper parts and the combined
    // rom_bank must agree: 1 and 0 give 1.
    ctx->rom_bank_low = 1;
    ctx->rom_bank_upper = 0;
    ctx->rom_bank = 1;
    ctx->ram_bank = 0;
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;
}

// What the CGB boot code leaves in C when it runs a DMG cartridge: the sum of the title bytes,
// taken only for Nintendo-licensed headers.
uint8_t compatibility_title_checksum(const GBContext* ctx) {
    const uint8_t* rom = ctx->rom_image;
    // The highest byte read below is 0x14B, so the image must hold at least 0x14C bytes; a shorter
    // one counts as unlicensed and gives 0.
    if (!rom || ctx->rom_image_size < 0x14C) return 0;
    // An old licensee code of 0x33 says the real code is the two ASCII characters at 0x144, here
    // "01".
    bool licensed =
        rom[0x14B] == 0x01 || (rom[0x14B] == 0x33 && rom[0x144] == 0x30 && rom[0x145] == 0x31);
    if (!licensed) return 0;
    // Sixteen bytes are added modulo 256, so a total of 0x143 gives 0x43.
    uint8_t sum = 0;
    for (size_t i = 0x134; i <= 0x143; ++i)
        sum = uint8_t(sum + rom[i]);
    return sum;
}

struct PowerOnRegisters {
    uint8_t a, f, b, c, d, e, h, l;
    uint16_t div_counter;
};

// Chooses between DMG, native CGB and CGB running a DMG game. Only the last depends on the
// cartridge: B holds 0, C holds the title checksum, and HL is 0x991A for checksums 0x43 and 0x58,
// otherwise 0x007C.
PowerOnRegisters power_on_registers(const GBContext* ctx) {
    if (!gb_is_cgb(ctx)) return {0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC};
    if (gb_is_cgb_native(ctx)) return {0x11, 0x80, 0x00, 0x00, 0xFF, 0x56, 0x00, 0x0D, 0x0000};
    uint8_t checksum = compatibility_title_checksum(ctx);
    bool special = checksum == 0x43 || checksum == 0x58;
    return {0x11,
            0x80,
            0x00,
            checksum,
            0x00,
            0x08,
            uint8_t(special ? 0x99 : 0x00),
            uint8_t(special ? 0x1A : 0x7C),
            0x0000};
}

// The index is the offset from FF00. Registers missing from the table, IE among them, keep the
// zero that gb_context_reset wrote just before.
struct IoPowerOn {
    uint8_t index, dmg, cgb;
};
// DIV is absent: it is the high byte of the divider.
constexpr IoPowerOn kIoPowerOn[] = {
    {0x00, 0xCF, 0xCF}, {0x02, 0x7E, 0x7F}, {0x07, 0xF8, 0xF8}, {0x0F, 0xE1, 0xE1},
    {0x10, 0x80, 0x80}, {0x11, 0xBF, 0xBF}, {0x12, 0xF3, 0xF3}, {0x13, 0xFF, 0xFF},
    {0x14, 0xBF, 0xBF}, {0x16, 0x3F, 0x3F}, {0x18, 0xFF, 0xFF}, {0x19, 0xBF, 0xBF},
    {0x1A, 0x7F, 0x7F}, {0x1B, 0xFF, 0xFF}, {0x1C, 0x9F, 0x9F}, {0x1D, 0xFF, 0xFF},
    {0x1E, 0xBF, 0xBF}, {0x20, 0xFF, 0xFF}, {0x23, 0xBF, 0xBF}, {0x24, 0x77, 0x77},
    {0x25, 0xF3, 0xF3}, {0x26, 0xF1, 0xF1}, {0x46, 0xFF, 0x00}, {0x4D, 0x00, 0x7E},
    {0x4F, 0x00, 0xFE}, {0x51, 0x00, 0xFF}, {0x52, 0x00, 0xFF}, {0x53, 0x00, 0xFF},
    {0x54, 0x00, 0xFF}, {0x55, 0x00, 0xFF}, {0x56, 0x00, 0x3E}, {0x68, 0x00, 0xC0},
    {0x6A, 0x00, 0xC0}, {0x70, 0x00, 0xF8},
};

void apply_power_on(GBContext* ctx) {
    PowerOnRegisters regs = power_on_registers(ctx);
    ctx->a = regs.a;
    ctx->f = regs.f;
    ctx->b = regs.b;
    ctx->c = regs.c;
    ctx->d = regs.d;
    ctx->e = regs.e;
    ctx->h = regs.h;
    ctx->l = regs.l;
    // Flags are also kept unpacked, and both forms must agree. Every F value in use has Z set and
    // N clear, so those are constants; H and C differ: 0xB0 gives 1 and 1, 0x80 gives 0 and 0.
    ctx->f_z = 1;
    ctx->f_n = 0;
    ctx->f_h = (regs.f >> 5) & 1;
    ctx->f_c = (regs.f >> 4) & 1;
    ctx->sp = 0xFFFE;
    ctx->pc = 0x0100;
    ctx->div_counter = regs.div_counter;
    // True in compatibility mode as well, so a DMG game on a CGB starts with the CGB column.
    bool cgb = gb_is_cgb(ctx);
    for (const IoPowerOn& reg : kIoPowerOn)
        ctx->io[reg.index] = cgb ? reg.cgb : reg.dmg;
    // Derived from the divider so the two cannot disagree: 0xABCC shows as 0xAB on a DMG.
    ctx->io[0x04] = uint8_t(ctx->div_counter >> 8);
}

size_t external_ram_size(uint8_t mbc_type, uint8_t ram_code) {
    // MBC2 has its RAM inside the mapper, so the header's size code is ignored for these types.
    if (mbc_type == 0x05 || mbc_type == 0x06) return 512;
    // The codes are not in order of size: 4 is 128 KiB and 5 is 64 KiB.
    switch (ram_code) {
    case 1: return 2 * 1024;
    case 2: return 8 * 1024;
    case 3: return 32 * 1024;
    case 4: return 128 * 1024;
    case 5: return 64 * 1024;
    default: return 0;
    }
}

bool is_mbc1_multicart(const uint8_t* image, size_t length, uint8_t mbc_type) {
    if (mbc_type < 0x01 || mbc_type > 0x03) return false;
    // The comparison needs all 48 bytes, so images shorter than 0x40134 are turned away before
    // memcmp could read past their end.
    if (length < kMulticartLogoOffset + sizeof(kCartridgeHeaderLogo)) return false;
    return std::memcmp(image + kMulticartLogoOffset, kCartridgeHeaderLogo,
                       sizeof(kCartridgeHeaderLogo)) == 0;
}

void free_external_ram(GBContext* ctx) {
    std::free(ctx->eram);
    ctx->eram = nullptr;
    ctx->eram_size = 0;
}

// Mapper type, multicart wiring and external RAM of the context's own copy of the image.
void decode_cartridge_header(GBContext* ctx) {
    const uint8_t* rom = ctx->rom_image;
    size_t length = size_t(ctx->rom_image_size);
    if (length < kHeaderLength) {
        // No header: nothing of an earlier cartridge may survive into this one.
        ctx->mbc_type = 0;
        ctx->mbc1_multicart = 0;
        return;
    }
    ctx->mbc_type = rom[0x147];
    ctx->mbc1_multicart = is_mbc1_multicart(rom, length, ctx->mbc_type);
    size_t size = external_ram_size(ctx->mbc_type, rom[0x149]);
    if (size == 0) return;
    ctx->eram = static_cast<uint8_t*>(context_alloc(size));
    if (!ctx->eram) return;
    // Set only after the allocation succeeded, so a non-zero size always comes with a buffer, and
    // before the battery loads below, which work on the context.
    ctx->eram_size = size;
    std::printf("[QUARN] Allocated %zu bytes for External RAM\n", size);
    if (gb_mbc_type_has_battery(ctx->mbc_type)) {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
}

// False when the player's progress was due to be kept and was not: a failed save, or one
// suppressed after a rejected load.
bool save_at_exit(GBContext* ctx) {
    // A save is due only with external RAM, a save callback, a battery type and no rejected load.
    // After a rejection nothing is written, so the stored data that could not be accepted is not
    // overwritten.
    if (ctx->eram && ctx->callbacks.save_battery_ram && !ctx->persistence_rejected &&
        gb_mbc_type_has_battery(ctx->mbc_type))
        return gb_context_save_ram(ctx);
    if (!ctx->persistence_rejected) return true;
    std::fputs("[QUARN] Automatic persistence save suppressed because persisted data was "
               "rejected during load\n",
               stderr);
    return false;
}

} // namespace

// Asked when a cartridge is decoded and again at exit. A battery type left off this list would
// run, but its RAM would not be saved on destruction.
bool gb_mbc_type_has_battery(uint8_t mbc_type) {
    switch (mbc_type) {
    case 0x03:
    case 0x06:
    case 0x09:
    case 0x0D:
    case 0x0F:
    case 0x10:
    case 0x13:
    case 0x1B:
    case 0x1E:
    case 0x22:
    case 0xFF: return true;
    default: return false;
    }
}

GBContext* gb_context_create(const GBConfig* config) {
    quarn_load_ppu_trace_config();
    auto* ctx = static_cast<GBContext*>(context_alloc(sizeof(GBContext)));
    if (!ctx) return nullptr;
    init_config(ctx, config);
    if (!allocate_memories(ctx)) {
        // Destroy copes with the partial context: unset pointers are null, and without external
        // RAM no save is tried.
        gb_context_destroy(ctx);
        return nullptr;
    }
    // Without a picture unit the context still runs; the bus then reads the mode from STAT.
    ctx->ppu = static_cast<GBPPU*>(context_alloc(sizeof(GBPPU)));
    if (ctx->ppu) ppu_init(ctx->ppu);
    if (ctx->config.audio_enabled == 1) {
        ctx->apu = gb_audio_create();
        audio_stats_init();
    }
    reset_rtc(ctx);
    // Comes after both units exist, since the reset also resets them, and after the I/O page is
    // allocated, since it is written without a check.
    gb_context_reset(ctx, true);
    open_trace_files(ctx);
    return ctx;
}

// A full reset also loads the power-on registers. Otherwise the CPU registers and the divider keep
// their values while the I/O page is left zeroed.
void gb_context_reset(GBContext* ctx, bool full) {
    if (!ctx) return;
    if (ctx->apu) gb_audio_reset(ctx->apu);
    if (ctx->config.model != 1) ctx->config.cgb_compatibility_mode = 0;
    clear_run_state(ctx);
    clear_lcd_accounting(ctx);
    clear_statistics(ctx);
    set_mapper_defaults(ctx);
    // Must precede apply_power_on, which fills in only the registers of its table.
    std::memset(ctx->io, 0, GB_IO_SIZE);
    if (full) apply_power_on(ctx);
    // Runs last, so the picture unit is handed a context whose I/O page is already settled.
    if (ctx->ppu) ppu_reset(ctx->ppu, ctx);
}

bool gb_context_load_rom(GBContext* ctx, const uint8_t* image, size_t length) {
    if (!ctx || !image) return false;
    quarn_data_mod_unload(ctx);
    // Copied before the old image goes, so that reloading the context's own image works.
    auto* copy = static_cast<uint8_t*>(context_alloc(length));
    if (copy) std::memcpy(copy, image, length);
    std::free(ctx->rom_image);
    ctx->rom_image = copy;
    // Pointer and size change together; after a failed copy the context has no image and a size of
    // 0.
    ctx->rom_image_size = copy ? length : 0;
    if (!copy) return false;
    reset_rtc(ctx);
    // Needed before decoding, which returns early for images without a header or RAM and would
    // otherwise leave the earlier cartridge's RAM attached.
    free_external_ram(ctx);
    decode_cartridge_header(ctx);
    return true;
}

void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks) {
    if (!ctx || !callbacks) return;
    // Saved data is loaded only when a loader appears where there was none, which serves a
    // cartridge loaded before the callbacks were set. Swapping one loader for another does not
    // reload over RAM the game has since changed.
    bool had_loader = ctx->callbacks.load_battery_ram != nullptr;
    ctx->callbacks = *callbacks;
    if (had_loader || !ctx->callbacks.load_battery_ram) return;
    gb_context_try_load_battery_ram(ctx);
    gb_context_try_load_rtc(ctx);
}

void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right) {
    if (ctx && ctx->callbacks.audio_sample) ctx->callbacks.audio_sample(ctx, left, right);
}

void gb_audio_deliver_frames(GBContext* ctx, const int16_t (*frames)[2], uint32_t count) {
    // Read once for the batch, so a callback replaced during delivery takes effect from the next
    // batch.
    const auto slot = ctx ? ctx->callbacks.audio_sample : nullptr;
    if (!slot) return;
    const int16_t(*const end)[2] = frames + count;
    for (; frames + 1 < end; frames += 2) { // two a turn: this runs for every sample
        slot(ctx, frames[0][0], frames[0][1]);
        slot(ctx, frames[1][0], frames[1][1]);
    }
    // Takes the odd frame left over: of 5 frames, two turns deliver 0 to 3 and this delivers 4.
    if (frames < end) slot(ctx, frames[0][0], frames[0][1]);
}

bool gb_context_destroy(GBContext* ctx) {
    if (!ctx) return true;
    quarn_port_detach(ctx);
    quarn_data_mod_unload(ctx);
    // Must run while external RAM, the callbacks and the context are still whole; the result is
    // kept because the context is gone by the time it is returned.
    const bool kept = save_at_exit(ctx);
    release_trace_file(ctx->entry_trace_file);
    release_trace_file(ctx->ppu_trace_file);
    std::free(ctx->wram);
    std::free(ctx->vram);
    std::free(ctx->oam);
    std::free(ctx->hram);
    std::free(ctx->io);
    std::free(ctx->eram);
    // Takes the unit's pointer, so it has to come before the unit is freed.
    ppu_forget_published_frame(ctx->ppu);
    std::free(ctx->ppu);
    if (ctx->apu) gb_audio_destroy(ctx->apu);
    std::free(ctx->rom_image);
    std::free(ctx);
    return kept;
}
