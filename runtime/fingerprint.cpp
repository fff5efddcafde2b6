/*
 * Reduces a run to hashes that can be compared with another run's. Attaching clears the two
 * process-wide stream hashes and puts on_sample and on_serial in front of the context's callbacks;
 * each folds its data in and passes it on. Printing reads those running hashes and computes the
 * state hash afresh, so a line can be printed at any frame without ending the streams.
 */
#include "fingerprint.h"

#include <cinttypes>
#include <cstring>

#include "audio/audio.h"
#include "context.h"
#include "ppu/ppu.h"
#include "savestate.h"

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

struct StreamHash {
    uint64_t hash = kFnvOffset;
    // Counts calls, not bytes: one stereo sample hashes 4 bytes and adds 1 here.
    uint64_t count = 0;
};

StreamHash g_samples;
StreamHash g_serial;
GBPlatformCallbacks g_next; // the callbacks that were there before

// Continues from h, so hashing two blocks in turn equals hashing them joined, and the order of the
// calls shapes the result.
uint64_t fnv(uint64_t h, const void* data, uint64_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * kFnvPrime;
    return h;
}

void add(StreamHash* s, const void* data, uint64_t size) {
    s->hash = fnv(s->hash, data, size);
    ++s->count;
}

void on_sample(GBContext* ctx, int16_t left, int16_t right) {
    const int16_t pair[2] = {left, right};
    add(&g_samples, pair, sizeof pair);
    if (g_next.audio_sample) g_next.audio_sample(ctx, left, right);
}

void on_serial(GBContext* ctx, uint8_t value) {
    add(&g_serial, &value, 1);
    if (g_next.serial_byte) g_next.serial_byte(ctx, value);
}

// A missing memory still adds one byte, so its absence leaves a mark in the hash.
uint64_t memory(uint64_t h, const uint8_t* data, uint64_t size) {
    return data ? fnv(h, data, size) : fnv(h, "-", 1);
}

// The run's own statistics count what ran translated and what interpreted: they differ between
// builds of one image while the machine does not, so the fingerprint leaves them out.
void clear_run_statistics(GBContext* ctx) {
    ctx->fallback_taken = 0;
    ctx->fallback_bank = ctx->fallback_address = 0;
    ctx->first_fallback_bank = ctx->first_fallback_address = 0;
    ctx->last_fallback_bank = ctx->last_fallback_address = 0;
    ctx->frame_fallbacks = 0;
    ctx->total_fallbacks = 0;
    ctx->interpreter_entries = ctx->interpreter_instructions = ctx->interpreter_cycles = 0;
    ctx->interp_instr = ctx->interp_cycles = 0;
    ctx->coverage_gap = ctx->coverage_gap_opcode = 0;
    ctx->coverage_gap_bank = ctx->coverage_gap_address = 0;
    std::memset(ctx->hotspots, 0, sizeof ctx->hotspots);
}

} // namespace

uint64_t quarn_state_hash(const GBContext* ctx) {
    GBContext machine = *ctx; // a copy: hashing never disturbs the run
    clear_run_statistics(&machine);
    GBCoreState core{};
    // Captured from the cleared copy. That copy is shallow, so the memories are hashed through the
    // context's own pointers.
    quarn_capture_core_state(&machine, &core);
    uint64_t h = fnv(kFnvOffset, core.bytes, sizeof core.bytes);
    h = memory(h, ctx->wram, GB_WRAM_SIZE);
    h = memory(h, ctx->vram, GB_VRAM_SIZE);
    h = memory(h, ctx->oam, GB_OAM_SIZE);
    h = memory(h, ctx->hram, GB_HRAM_SIZE);
    h = memory(h, ctx->io, GB_IO_SIZE);
    h = memory(h, ctx->eram, ctx->eram_size);
    // Has to come before the PPU record is hashed, so that the hash covers the record as the
    // conversion leaves it.
    ppu_convert_published_frame(ctx->ppu);
    h = memory(h, reinterpret_cast<const uint8_t*>(ctx->ppu), ctx->ppu ? sizeof(GBPPU) : 0);
    h = memory(h, reinterpret_cast<const uint8_t*>(ctx->apu), ctx->apu ? sizeof(GBAPU) : 0);
    return h;
}

void quarn_fingerprint_attach(GBContext* ctx) {
    g_samples = StreamHash{};
    g_serial = StreamHash{};
    // Attach once per set of callbacks: saved a second time, on_sample would be its own successor
    // and call itself without end.
    g_next = ctx->callbacks;
    ctx->callbacks.audio_sample = on_sample;
    ctx->callbacks.serial_byte = on_serial;
}

void quarn_fingerprint_print(FILE* out, const GBContext* ctx, uint64_t frame) {
    std::fprintf(out,
                 "frame %" PRIu64 " state %016" PRIx64 " samples %016" PRIx64 " %" PRIu64
                 " serial %016" PRIx64 " %" PRIu64 "\n",
                 frame, quarn_state_hash(ctx), g_samples.hash, g_samples.count, g_serial.hash,
                 g_serial.count);
}
