/*
 * Runs one ROM image in a fresh context and gathers what it reports into a RomRunResult.
 * rom_harness_run configures, creates, loads and resets the context, then a loop advances it one
 * frame at a time and asks after each frame whether a verdict exists. Serial bytes arrive through
 * a callback and a file-wide pointer, while cartridge RAM and the background map are read from the
 * context between frames. With a reference frame, the last finished picture is judged instead. The
 * pointer, the switches and the instruction counters are globals, so two runs must not overlap.
 */
#include "rom_harness.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "context.h"
#include "fallback.h"
#include "fingerprint.h"
#include "gb.h"
#include "io_regs.h"
#include "ppu/ppu.h"
#include "switches.h"

namespace {

constexpr size_t kCgbFlag = 0x143;
constexpr uint8_t kMemoryRunning = 0x80;
constexpr uint8_t kMemorySignature[3] = {0xDE, 0xB0, 0x61};

// The serial callback has only the context; one run at a time is all the harness needs.
RomRunResult* g_collecting = nullptr;

// Bytes sent while no run is collecting are dropped. Zeros and values above 0x7F are kept, so the
// string holds raw bytes and not only text.
void collect_serial(GBContext*, uint8_t value) {
    if (g_collecting) g_collecting->serial.push_back(char(value));
}

struct ContextDeleter {
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};

// Some ROMs report through cartridge RAM instead of (or besides) the serial port: A000 holds
// 0x80 while running, then the result code (0 passed), after the signature at A001-A003.
RomVerdict memory_verdict(const GBContext* ctx, std::string* text) {
    // Five bytes are the least that hold the code, the signature and one byte of text.
    if (!ctx->eram || ctx->eram_size < 5) return RomVerdict::none;
    // The signature comes before the code, because RAM full of zeros would otherwise read as
    // result code 0, a pass.
    for (int i = 0; i < 3; ++i)
        if (ctx->eram[1 + i] != kMemorySignature[i]) return RomVerdict::none;
    if (ctx->eram[0] == kMemoryRunning) return RomVerdict::none;
    // This can be called again after the verdict, so the text is rebuilt and not appended to.
    text->clear();
    // The text ends at a zero byte or at the end of RAM, whichever comes first.
    for (uint64_t i = 4; i < ctx->eram_size && ctx->eram[i]; ++i)
        text->push_back(char(ctx->eram[i]));
    return ctx->eram[0] == 0 ? RomVerdict::passed : RomVerdict::failed;
}

// Consoles that draw with the character code as the tile number (blargg's do) leave their
// text readable in the background map even though the picture unit draws nothing yet.
std::string screen_text(const GBContext* ctx) {
    // LCDC bit 3 picks the map at 9C00 or 9800, which are offsets 0x1C00 and 0x1800 into video
    // RAM.
    const uint8_t* map = ctx->vram + ((ctx->io[IO_LCDC] & 0x08) ? 0x1C00 : 0x1800);
    std::string text;
    // All 32 rows of the map are read whatever the scroll position, but only the 20 columns of a
    // screen's width.
    for (int row = 0; row < 32; ++row) {
        std::string line;
        for (int column = 0; column < 20; ++column) {
            const uint8_t tile = map[row * 32 + column];
            line.push_back(tile >= 0x20 && tile < 0x7F ? char(tile) : ' ');
        }
        // On a blank line the search gives npos, and npos + 1 wraps to 0, so the whole line is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    }
    // Only trailing newlines go; leading ones stay, so text on the second row reads "\nFailed #2".
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
}

// Judges everything reported so far from the start, so it can be repeated as more arrives. The RAM
// and screen texts are refreshed only when the channels before them gave no verdict.
RomVerdict current_verdict(const GBContext* ctx, RomRunResult* result) {
    const RomVerdict registers = rom_harness_register_verdict(result->serial);
    if (registers != RomVerdict::none) {
        // The runner's print_result recognises this case by the leading word "register", so the
        // wording matters.
        result->detail = std::string("register verdict: ") + rom_harness_verdict_name(registers);
        return registers;
    }
    const RomVerdict serial = rom_harness_text_verdict(result->serial);
    if (serial != RomVerdict::none) return serial;
    const RomVerdict memory = memory_verdict(ctx, &result->memory_text);
    if (memory != RomVerdict::none) return memory;
    result->screen_text = screen_text(ctx);
    return rom_harness_text_verdict(result->screen_text);
}

// Asked only between frames, so the last call may carry the cycle count past max_cycles.
bool within_limits(const RomRunResult& result, const RomRunOptions& options) {
    if (result.frames >= options.max_frames) return false;
    return options.max_cycles == 0 || result.cycles < options.max_cycles;
}

// One frame, or one frame's worth of cycles while the LCD is off and no frame ends.
void run_frame(GBContext* ctx, RomRunResult* result) {
    gb_reset_frame(ctx);
    ctx->stopped = 0;
    result->cycles += gb_run_cycles(ctx, GB_FRAME_CYCLES);
    ++result->frames;
}

// The DMG shades of the picture unit's frame as grey levels.
std::vector<uint8_t> frame_shades(const GBContext* ctx) {
    std::vector<uint8_t> shades(GB_SCREEN_PIXELS);
    // The low two bits are the shade: 0 gives 0xFF, 1 gives 0xAA, 2 gives 0x55 and 3 gives 0x00.
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i)
        shades[i] = uint8_t(0xFF - 0x55 * (ctx->ppu->framebuffer[i] & 3));
    return shades;
}

std::string describe_rows(const std::vector<int>& rows) {
    std::string text;
    for (size_t i = 0; i < rows.size() && i < 8; ++i)
        text += (i ? " " : "") + std::to_string(rows[i]);
    if (rows.size() > 8) text += " ...";
    return text + ".";
}

// Runs every frame asked for, then judges the last complete one.
void run_picture(GBContext* ctx, const RomRunOptions& options, RomRunResult* result) {
    std::vector<uint8_t> last;
    while (within_limits(*result, options)) {
        run_frame(ctx, result);
        // A call that ends no frame keeps the earlier picture.
        if (ctx->frame_done) last = frame_shades(ctx);
    }
    if (last.empty()) {
        result->detail = "no complete frame";
        return;
    }
    const FrameDifference d = rom_harness_compare_frame(last, options.reference_frame);
    result->verdict = d.pixels == 0 ? RomVerdict::passed : RomVerdict::failed;
    result->detail = d.pixels == 0 ? "frame matches the reference: Passed"
                                   : "Failed: frame differs from the reference in " +
                                         std::to_string(d.pixels) + " pixels on rows " +
                                         describe_rows(d.rows);
}

void collect_sites(const GBContext* ctx, RomRunResult* result) {
    for (uint16_t i = 0; i < ctx->fallback_site_count; ++i) {
        const GBFallbackSite& s = ctx->fallback_sites[i];
        char line[96];
        std::snprintf(line, sizeof line, "%03X:%04X %s instructions=%llu", unsigned(s.bank),
                      unsigned(s.address), quarn_dispatch_fallback_reason_name(s.reason),
                      static_cast<unsigned long long>(s.instructions));
        result->fallback_sites.push_back(line);
    }
}

void run_loaded(GBContext* ctx, const RomRunOptions& options, RomRunResult* result) {
    if (!options.reference_frame.empty()) return run_picture(ctx, options, result);
    // Counts the calls made since the verdict appeared.
    uint64_t tail = 0;
    while (within_limits(*result, options)) {
        run_frame(ctx, result);
        const uint64_t every = options.state_hash_interval;
        if (every && result->frames % every == 0)
            quarn_fingerprint_print(stdout, ctx, result->frames);
        // Once found, a verdict is not looked for again until the loop has ended.
        if (result->verdict == RomVerdict::none) result->verdict = current_verdict(ctx, result);
        // The call that brings the verdict does not count as tail: with tail_frames 10 and a
        // verdict in frame 1, the loop ends after frame 11.
        if (result->verdict != RomVerdict::none && tail++ >= options.tail_frames) break;
    }
    const uint64_t every = options.state_hash_interval;
    // With an interval of 3, a run of 7 frames prints at 3, 6 and 7, and a run of 6 does not print
    // its last frame twice.
    if (every && result->frames % every != 0)
        quarn_fingerprint_print(stdout, ctx, result->frames); // the last frame, always
    // What a ROM reports after its verdict (a failure's details) belongs to the result too.
    if (result->verdict != RomVerdict::none) result->verdict = current_verdict(ctx, result);
    // current_verdict skips the screen when an earlier channel has answered, so the final screen
    // is read here.
    result->screen_text = screen_text(ctx);
}

} // namespace

bool rom_harness_read_file(const char* path, std::vector<uint8_t>* image, std::string* error) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        *error = std::string("cannot open ") + path;
        return false;
    }
    image->clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        image->insert(image->end(), buffer, buffer + n);
    // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before the file is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) *error = std::string("cannot read ") + path;
    return !failed;
}

GBConfig rom_harness_config(const std::vector<uint8_t>& image) {
    // An image too short to hold the flag counts as flag 0.
    const uint8_t cgb_flag = image.size() > kCgbFlag ? image[kCgbFlag] : 0;
    GBConfig config{};
    // Flag 0x80 sets only cgb_supported, and 0xC0 sets cgb_only and the model as well.
    config.cgb_supported = (cgb_flag & 0x80) ? 1 : 0;
    config.cgb_only = cgb_flag == 0xC0 ? 1 : 0;
    config.model = config.cgb_only;
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    return config;
}

RomVerdict rom_harness_text_verdict(const std::string& text) {
    const size_t passed = text.find("Passed");
    const size_t failed = text.find("Failed");
    if (passed == std::string::npos && failed == std::string::npos) return RomVerdict::none;
    // npos is the largest size_t, so a missing word compares as later than a found one. In
    // "02:ok\nFailed 1 tests\nPassed" the positions are 6 and 21, so the verdict is failed.
    return passed < failed ? RomVerdict::passed : RomVerdict::failed;
}

// The switches the program's --benchmark sets; the previous values are put back afterwards.
struct BenchmarkSwitches {
    // Member initialisers run before the constructor body, so these hold the old values when the
    // body changes the switches.
    uint8_t fast_tick = quarn_benchmark_fast_tick_enabled;
    uint8_t rgb = quarn_rgb_framebuffer_enabled;
    explicit BenchmarkSwitches(bool on) {
        if (!on) return;
        quarn_benchmark_fast_tick_enabled = 1;
        quarn_rgb_framebuffer_enabled = 0;
    }
    ~BenchmarkSwitches() {
        quarn_benchmark_fast_tick_enabled = fast_tick;
        quarn_rgb_framebuffer_enabled = rgb;
    }
};

RomRunResult rom_harness_run(const std::vector<uint8_t>& image, const RomRunOptions& options) {
    RomRunResult result;
    GBConfig config = rom_harness_config(image);
    if (options.benchmark) config.audio_enabled = 0;
    // Declared before the context, so it is destroyed after it, and the early returns below
    // restore the switches too.
    const BenchmarkSwitches switches(options.benchmark);
    std::unique_ptr<GBContext, ContextDeleter> ctx(gb_context_create(&config));
    if (!ctx) {
        result.error = "cannot create a context";
        return result;
    }
    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = collect_serial;
    gb_set_platform_callbacks(ctx.get(), &callbacks);
    if (options.state_hash_interval) quarn_fingerprint_attach(ctx.get());
    if (!gb_context_load_rom(ctx.get(), image.data(), image.size())) {
        result.error = "the image was not loaded";
        return result;
    }
    gb_context_reset(ctx.get(), true);
    result.loaded = true;
    // Points at a local, so it has to be cleared before this function returns.
    g_collecting = &result;
    const uint8_t tracking = quarn_dispatch_fallback_tracking_enabled;
    if (options.track_fallbacks) quarn_dispatch_fallback_tracking_enabled = 1;
    // Zeroed here so that the counts cover this run alone.
    quarn_translated_rom_instructions = quarn_interpreted_rom_instructions = 0;
    run_loaded(ctx.get(), options, &result);
    result.translated_rom_instructions = quarn_translated_rom_instructions;
    result.interpreted_rom_instructions = quarn_interpreted_rom_instructions;
    if (options.track_fallbacks) collect_sites(ctx.get(), &result);
    quarn_dispatch_fallback_tracking_enabled = tracking;
    g_collecting = nullptr;
    return result;
}

RomVerdict rom_harness_register_verdict(const std::string& serial) {
    // The pattern may stand anywhere in the output, so stray bytes before it do no harm.
    static const std::string kPassed("\x03\x05\x08\x0D\x15\x22", 6);
    static const std::string kFailed(6, '\x42');
    if (serial.find(kPassed) != std::string::npos) return RomVerdict::passed;
    if (serial.find(kFailed) != std::string::npos) return RomVerdict::failed;
    return RomVerdict::none;
}

FrameDifference rom_harness_compare_frame(const std::vector<uint8_t>& shades,
                                          const std::vector<uint8_t>& reference) {
    FrameDifference d;
    for (int row = 0; row < GB_SCREEN_HEIGHT; ++row) {
        uint64_t differing = 0;
        for (int x = 0; x < GB_SCREEN_WIDTH; ++x) {
            const size_t i = size_t(row) * GB_SCREEN_WIDTH + x;
            // A pixel missing on either side counts as different, and this test also keeps the
            // comparison below within both vectors.
            const bool have = i < shades.size() && i < reference.size();
            differing += !have || shades[i] != reference[i];
        }
        if (differing) d.rows.push_back(row);
        d.pixels += differing;
    }
    return d;
}

std::vector<std::string> rom_harness_failed_checks(const std::string& serial) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < serial.size()) {
        size_t end = serial.find('\n', start);
        if (end == std::string::npos) end = serial.size();
        // Matches only at the start of a line, so "not bad" is passed over.
        if (serial.compare(start, 4, "bad ") == 0) {
            const size_t name_end = serial.find(' ', start + 4);
            // The next space may lie on a later line or not exist at all (npos), so the name is
            // cut at the line's end.
            names.push_back(serial.substr(start + 4, std::min(name_end, end) - (start + 4)));
        }
        start = end + 1;
    }
    return names;
}

const char* rom_harness_verdict_name(RomVerdict verdict) {
    switch (verdict) {
    case RomVerdict::passed: return "Passed";
    case RomVerdict::failed: return "Failed";
    default: return "none";
    }
}
