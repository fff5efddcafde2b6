// Runs a cartridge image frame by frame with scripted keys (gb_dispatch comes from the build:
// interpreted or translated), and writes chosen frames as PNG files, prints their hashes,
// echoes the link port and reports its verdict.
//
//   game_frames ROM [--frames N] [--keys FILE] [--out DIR] [--png-at F,F...] [--png-every N]
//               [--hash-at F,F...] [--battery FILE] [--poke-battery OFFSET=VALUE]
//               [--rtc-unix-time T] [--stop-on-verdict]
//               [--debug] [--peek ADDR,ADDR...] [--trace-from FRAME]
//               [--autopilot MAP.txt --linker-map IMAGE.map --autopilot-from FRAME]
//               [--poke FRAME:ADDR=VALUE] [--fallbacks]
//
// --battery loads external RAM from FILE (when it exists with the right size) before the reset
// and writes it back at the end; --poke-battery changes one byte of it after loading.
// --autopilot plays an outing from the given frame on (autopilot.h), finding Pimlo and the
// camera through the linker's map of the image. --poke writes a byte of the memory map before
// the given frame. --fallbacks prints where dispatch fell back to the interpreter.
// Exit code: 0, or with --stop-on-verdict 0 for "Passed", 1 for "Failed", 2 for no verdict.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "autopilot.h"
#include "frame_png.h"
#include "gb.h"
#include "key_script.h"

namespace {

// The defaults switch features off: trace_from holds a frame number that is not reached, png_every
// 0 means no regular pictures, and an empty path means the file is not used. rtc_fixed is separate
// from rtc_time so that 0 can be given as a time.
struct Options {
    std::string rom, keys, out = ".", battery, autopilot_map, linker_map;
    uint64_t frames = 600, png_every = 0, rtc_time = 0, trace_from = ~0ull, autopilot_from = 0;
    bool rtc_fixed = false, stop_on_verdict = false, debug = false, fallbacks = false;
    std::set<uint64_t> png_at, hash_at;
    std::vector<uint16_t> peek; // bytes printed with --debug
    std::vector<std::pair<size_t, uint8_t>> battery_pokes;
    struct Poke {
        uint64_t frame;
        uint16_t address;
        uint8_t value;
    };
    std::vector<Poke> pokes;
};

// What the program has sent over the link port since the start; on_serial adds to it and
// verdict_code searches it.
std::string g_serial;

// Flushed after each byte, so the text is visible while the run goes on and is not lost if the
// process dies.
void on_serial(GBContext*, uint8_t byte) {
    g_serial.push_back(char(byte));
    std::fputc(byte, stdout);
    std::fflush(stdout);
}

bool read_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

// "A,B,C" in decimal or 0x-hexadecimal.
std::set<uint64_t> number_list(const char* text) {
    // The set drops duplicates and sorts, so --peek prints its addresses in ascending order. Base
    // 0 also takes a leading zero as octal: 010 is 8.
    std::set<uint64_t> numbers;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        numbers.insert(std::strtoull(item.c_str(), nullptr, 0));
    return numbers;
}

// Returns false for an unknown option or a malformed poke, which makes main print the usage. The
// number is parsed up front for whatever option comes; those that take text ignore it.
bool parse_value_option(const std::string& a, const char* v, Options* o) {
    const uint64_t n = std::strtoull(v, nullptr, 0);
    if (a == "--frames")
        o->frames = n;
    else if (a == "--keys")
        o->keys = v;
    else if (a == "--out")
        o->out = v;
    else if (a == "--png-at")
        o->png_at = number_list(v);
    else if (a == "--png-every")
        o->png_every = n;
    else if (a == "--hash-at")
        o->hash_at = number_list(v);
    else if (a == "--battery")
        o->battery = v;
    else if (a == "--trace-from")
        o->trace_from = n;
    else if (a == "--autopilot")
        o->autopilot_map = v;
    else if (a == "--linker-map")
        o->linker_map = v;
    else if (a == "--autopilot-from")
        o->autopilot_from = n;
    else if (a == "--rtc-unix-time")
        o->rtc_fixed = true, o->rtc_time = n;
    else if (a == "--peek")
        for (uint64_t address : number_list(v))
            o->peek.push_back(uint16_t(address));
    else if (a == "--poke") {
        // The frame is decimal, address and value are hexadecimal with or without 0x: 120:C0A0=1F
        // writes 0x1F to 0xC0A0 before frame 120.
        uint64_t frame;
        unsigned address, value;
        if (std::sscanf(v, "%llu:%x=%x", (unsigned long long*)&frame, &address, &value) != 3)
            return false;
        o->pokes.push_back({frame, uint16_t(address), uint8_t(value)});
    } else if (a == "--poke-battery") {
        // The offset is already in n, because strtoull stops at the equals sign: 0x10=5 gives
        // offset 16 and value 5.
        const char* equals = std::strchr(v, '=');
        if (!equals) return false;
        o->battery_pokes.push_back({n, uint8_t(std::strtoul(equals + 1, nullptr, 0))});
    } else
        return false;
    return true;
}

// An option with a value takes the next argument even if that begins with a dash. Of several image
// names the last one counts.
bool parse_args(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--stop-on-verdict")
            o->stop_on_verdict = true;
        else if (a == "--debug")
            o->debug = true;
        else if (a == "--fallbacks")
            o->fallbacks = true;
        else if (a[0] != '-')
            o->rom = a;
        else if (i + 1 >= argc || !parse_value_option(a, argv[++i], o))
            return false;
    }
    return !o->rom.empty();
}

// A key going down raises the joypad interrupt when P1 selects its group.
void set_keys(GBContext* ctx, uint8_t dpad, uint8_t buttons) {
    // In P1 and in both key bytes a 0 bit means selected or held. A bit that was 1 and is now 0 is
    // a new press: 0x0F followed by 0x0E gives new_dpad 0x01. The old state must therefore be
    // compared before the globals are overwritten below.
    const uint8_t p1 = ctx->io[0x00];
    const uint8_t new_dpad = uint8_t(g_joypad_dpad & ~dpad & 0x0F);
    const uint8_t new_buttons = uint8_t(g_joypad_buttons & ~buttons & 0x0F);
    if ((!(p1 & 0x10) && new_dpad) || (!(p1 & 0x20) && new_buttons)) {
        ctx->io[0x0F] |= 0x10;
        ctx->halted = 0;
    }
    g_joypad_dpad = dpad;
    g_joypad_buttons = buttons;
}

// Mixes in the four bytes of each pixel, lowest first, by shifts, so the result does not depend on
// the host's byte order. Hashes can be compared between runs only while the constants and this
// order stay the same. The buffer must hold 160 * 144 pixels.
uint64_t frame_hash(const uint32_t* pixels) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 160 * 144; i++)
        for (int shift = 0; shift < 32; shift += 8) {
            h ^= (pixels[i] >> shift) & 0xFF;
            h *= 1099511628211ull;
        }
    return h;
}

// A file that is missing or has another size is passed over without a message. Pokes apply either
// way, in command-line order, so the last one for an offset wins; offsets beyond the RAM are
// ignored.
void load_battery(GBContext* ctx, const Options& o) {
    std::string data;
    if (!o.battery.empty() && read_file(o.battery, &data) && data.size() == ctx->eram_size)
        std::memcpy(ctx->eram, data.data(), data.size());
    for (const auto& [offset, value] : o.battery_pokes)
        if (offset < ctx->eram_size) ctx->eram[offset] = value;
}

// Without a path there is nothing to save, and that counts as success.
bool save_battery(GBContext* ctx, const std::string& path) {
    if (path.empty()) return true;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ctx->eram), std::streamsize(ctx->eram_size));
    return bool(out);
}

void write_outputs(GBContext* ctx, const Options& o, uint64_t frame) {
    const uint32_t* pixels = gb_get_framebuffer(ctx);
    if (!pixels) return;
    if (o.hash_at.count(frame))
        std::printf("frame %llu hash %016llx\n", (unsigned long long)frame,
                    (unsigned long long)frame_hash(pixels));
    // Testing png_every first keeps the remainder from dividing by zero. Frame 0 is included: with
    // 60, pictures come at 0, 60, 120 and so on. A picture that cannot be written only gives a
    // message; the run and its exit code are unaffected.
    if (o.png_at.count(frame) || (o.png_every && frame % o.png_every == 0)) {
        char name[64];
        std::snprintf(name, sizeof name, "/frame_%05llu.png", (unsigned long long)frame);
        if (!write_frame_png(o.out + name, pixels, 160, 144))
            std::fprintf(stderr, "game_frames: cannot write %s%s\n", o.out.c_str(), name);
    }
}

// Prints every 30th frame, to stderr, which keeps it apart from the link port's text on stdout.
void debug_line(GBContext* ctx, const Options& o, uint64_t frame) {
    if (!o.debug || frame % 30) return;
    std::fprintf(stderr, "frame %llu pc %04X ime %u halted %u IE %02X IF %02X LCDC %02X LY %u\n",
                 (unsigned long long)frame, ctx->pc, ctx->ime, ctx->halted, ctx->io[GB_IO_IE],
                 ctx->io[0x0F], ctx->io[0x40], ctx->io[0x44]);
    for (uint16_t address : o.peek)
        std::fprintf(stderr, "  [%04X] = %02X\n", address, gb_read8(ctx, address));
}

// The word that appears first decides. A word that is absent has position npos, the largest value,
// so it loses the comparison: "Passed" at 40 without "Failed" gives 0.
int verdict_code() {
    const size_t passed = g_serial.find("Passed"), failed = g_serial.find("Failed");
    if (passed == std::string::npos && failed == std::string::npos) return 2;
    return passed < failed ? 0 : 1;
}

// Low byte first; the cast makes the second address wrap from 0xFFFF to 0.
uint16_t read16(GBContext* ctx, uint16_t address) {
    return uint16_t(gb_read8(ctx, address) | gb_read8(ctx, uint16_t(address + 1)) << 8);
}

// Pimlo and the biting creatures, from work RAM and the shadow OAM (page C0).
View look(GBContext* ctx, const Autopilot& pilot) {
    View view{
        read16(ctx, pilot.player_address), read16(ctx, uint16_t(pilot.player_address + 2)), {}};
    const int cam_x = read16(ctx, pilot.camera_x_address);
    const int cam_y = read16(ctx, pilot.camera_y_address);
    // Forty entries of four bytes. The hardware stores Y plus 16 and X plus 8, and the camera
    // turns screen into moor pixels: stored Y 96 and X 88 with the camera at (40, 24) give (120,
    // 104). Pimlo is two objects side by side, hence the second x. Entries with Y 0 are hidden and
    // skipped.
    for (uint16_t entry = 0xC000; entry < 0xC0A0; entry += 4) {
        const int y = gb_read8(ctx, entry) - 16 + cam_y, x = gb_read8(ctx, entry + 1) - 8 + cam_x;
        const bool pimlo = y == view.y && (x == view.x || x == view.x + 8);
        if (gb_read8(ctx, entry) && !(gb_read8(ctx, entry + 3) & 0x10) && !pimlo)
            view.biters.push_back({x, y});
    }
    return view;
}

// The autopilot's keys join the script's.
void steer(GBContext* ctx, Autopilot* pilot, uint8_t* dpad, uint8_t* buttons) {
    uint8_t d, b;
    // The autopilot sets a bit for a pressed key, while the script's bytes clear it, so its keys
    // are inverted before the AND. With 0x0F from the script and 0x08 from the autopilot the
    // result is 0x07, down held; keys the script holds stay held.
    autopilot_keys(pilot, look(ctx, *pilot), &d, &b);
    *dpad &= uint8_t(~d);
    *buttons &= uint8_t(~b);
}

// Keys and pokes go in before the frame runs and outputs are taken after it, so frame N's picture
// shows what its own keys and pokes led to. The autopilot looks at memory before that frame's
// pokes. Returns the exit code, which is 0 unless a verdict was asked for.
int run(GBContext* ctx, const Options& o, const std::vector<KeyRange>& script, Autopilot* pilot) {
    uint64_t tail = 0;
    for (uint64_t frame = 0; frame < o.frames; frame++) {
        uint8_t dpad, buttons;
        keys_for_frame(script, frame, &dpad, &buttons);
        if (pilot && frame >= o.autopilot_from) steer(ctx, pilot, &dpad, &buttons);
        for (const Options::Poke& p : o.pokes)
            if (p.frame == frame) gb_write8(ctx, p.address, p.value);
        set_keys(ctx, dpad, buttons);
        if (frame == o.trace_from) quarn_trace_enabled = 1; // dispatch lines, for profiling
        gb_reset_frame(ctx);
        // Cleared each time, so a stop from one frame does not carry over into the next run call.
        ctx->stopped = 0;
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
        write_outputs(ctx, o, frame);
        debug_line(ctx, o, frame);
        // Ten more frames run after the one that brings the verdict, and their outputs are still
        // written: a verdict in frame 200 ends the run after frame 210.
        if (o.stop_on_verdict && verdict_code() != 2 && ++tail > 10) break;
    }
    return o.stop_on_verdict ? verdict_code() : 0;
}

// The caller owns the returned context and must destroy it; null means it could not be created.
GBContext* start(const Options& o, const std::string& image, const std::vector<KeyRange>& script) {
    GBConfig config{};
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    config.rtc_time_override = o.rtc_fixed;
    config.rtc_unix_time = o.rtc_time;
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) return nullptr;
    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = on_serial;
    gb_set_platform_callbacks(ctx, &callbacks);
    // Written straight to the globals, without set_keys, so keys held from the start count as
    // already down and raise no interrupt in frame 0.
    keys_for_frame(script, 0, &g_joypad_dpad, &g_joypad_buttons); // held while it starts
    gb_context_load_rom(ctx, reinterpret_cast<const uint8_t*>(image.data()), image.size());
    // Goes in after the image is loaded and before the reset, so the program finds its saved data
    // when it starts.
    load_battery(ctx, o);
    gb_context_reset(ctx, true);
    return ctx;
}

// Returns the exit code for bad arguments, so main can return the call itself.
int usage() {
    std::fprintf(stderr, "usage: game_frames ROM [--frames N] [--keys FILE] [--out DIR] "
                         "[--png-at F,F...] [--png-every N] [--hash-at F,F...] [--battery FILE] "
                         "[--poke-battery OFFSET=VALUE] [--rtc-unix-time T] [--stop-on-verdict] "
                         "[--debug] [--peek ADDR,...] [--trace-from FRAME] "
                         "[--autopilot MAP.txt --linker-map IMAGE.map --autopilot-from FRAME] "
                         "[--poke FRAME:ADDR=VALUE] [--fallbacks]\n");
    return 2;
}

} // namespace

// Arguments, image, key script and route are all checked before the context exists, so the early
// returns have nothing to release.
int main(int argc, char** argv) {
    Options o;
    std::string image, keys_text, error;
    std::vector<KeyRange> script;
    if (!parse_args(argc, argv, &o)) return usage();
    if (!read_file(o.rom, &image)) {
        std::fprintf(stderr, "game_frames: cannot read %s\n", o.rom.c_str());
        return 2;
    }
    if (!o.keys.empty() &&
        (!read_file(o.keys, &keys_text) || !parse_key_script(keys_text, &script, &error))) {
        // An empty message means the key file could not be read, so its path is printed instead.
        std::fprintf(stderr, "game_frames: %s\n", error.empty() ? o.keys.c_str() : error.c_str());
        return 2;
    }
    Autopilot pilot;
    const bool piloted = !o.autopilot_map.empty();
    // The tests stop at the first failure. Only planning writes a message, so an empty one means
    // that a symbol was not found.
    if (piloted && (!autopilot_plan(o.autopilot_map, &pilot, &error) ||
                    !linker_map_symbol(o.linker_map, "_player", &pilot.player_address) ||
                    !linker_map_symbol(o.linker_map, "_cam_x", &pilot.camera_x_address) ||
                    !linker_map_symbol(o.linker_map, "_cam_y", &pilot.camera_y_address))) {
        std::fprintf(stderr, "game_frames: autopilot: %s\n",
                     error.empty() ? "a symbol is missing from the map" : error.c_str());
        return 2;
    }
    GBContext* ctx = start(o, image, script);
    if (!ctx) return 2;
    // Must be switched on before run, or the fallbacks of the first frames would not be tracked.
    if (o.fallbacks) {
        quarn_dispatch_fallback_tracking_enabled = 1;
        quarn_interpreter_summary_ctx = ctx;
        quarn_interpreter_summary_enabled = 1;
    }
    int code = run(ctx, o, script, piloted ? &pilot : nullptr);
    // A battery file that cannot be opened for writing replaces even a "Passed" result with 2.
    if (!save_battery(ctx, o.battery)) code = 2;
    // Comes before the context is destroyed, because the summary may hold a pointer to it.
    quarn_flush_interpreter_summary();
    gb_context_destroy(ctx);
    return code;
}
