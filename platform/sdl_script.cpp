// Automated runs: input scripts pressed by frame or cycle, recording of live input as a script of
// the same syntax, and PPM dumps of chosen frames with their hashes.
#include "sdl_internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>

#include "file_open.h"
#include "printable.h"
#include "staged_file.h"

namespace {

// The limit is on letters typed, so repeats count toward it even though pressing a button twice in
// one entry changes nothing.
constexpr size_t MAX_BUTTON_LETTERS = 15;
constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// The installed script, in the order written. It is empty when no script is installed.
std::vector<GBInputScriptEntry> g_input_script;

// The recording goes through the staged writer: it replaces the file named only when closed.
std::string g_input_record_path;
// Storage for the staged writer. It is in use only while g_input_record_file points at it.
GBStagedFile g_input_record_stage;
GBStagedFile* g_input_record_file; // the open recording, or null
// True while a segment is open, that is, a stretch of cycles during which the input bytes stayed
// the same.
bool g_input_record_has_segment;
uint64_t g_input_record_start_cycle;
uint64_t g_input_record_end_cycle;
// Input bytes are active low: a clear bit is a pressed button, so 0xFF means nothing is held.
uint8_t g_input_record_dpad = 0xFF;
uint8_t g_input_record_buttons = 0xFF;
// Decides whether the next token needs a comma before it, so it has to be cleared between files.
bool g_input_record_wrote_entry;
bool g_input_record_exit_handler_registered;

uint64_t g_dump_frames[GB_DUMP_LIST_MAX];
int g_dump_count;
uint64_t g_dump_present_frames[GB_DUMP_LIST_MAX];
int g_dump_present_count;
std::string g_screenshot_prefix = "screenshot";

// ---- Script parsing -----------------------------------------------------------------------------

bool parse_trimmed_u64(char* text, uint64_t* out) {
    return parse_script_u64(trim_ascii(text), out);
}

// Reads "start-end/period" by cutting the text at its one dash and the one slash after it.
// "100-500/50" gives start 100, end 500 and period 50. Blanks around each number are allowed.
bool parse_periodic_time(char* text, GBInputScriptEntry* entry) {
    char* dash = std::strchr(text, '-');
    if (!dash || std::strchr(dash + 1, '-')) return false;
    char* slash = std::strchr(dash + 1, '/');
    if (!slash || std::strchr(slash + 1, '/')) return false;
    *dash = '\0';
    *slash = '\0';
    return parse_trimmed_u64(text, &entry->start) && parse_trimmed_u64(dash + 1, &entry->end) &&
           parse_trimmed_u64(slash + 1, &entry->period);
}

// The prefix letter picks the clock: c counts cycles, f or no letter counts frames, and p is a
// repeating entry on cycles. "c100" gives anchor 1 with start and end both 100. The period then
// stays 0, which input_script_entry_active reads as a single press. `periodic_out` is only ever
// set to true here, so the caller must start it at false.
bool parse_time_field(char* field, GBInputScriptEntry* entry, bool* periodic_out) {
    char* text = trim_ascii(field);
    bool& periodic = *periodic_out;
    switch (*text) {
    case 'C':
    case 'c': entry->anchor = 1, ++text; break;
    case 'F':
    case 'f': ++text; break;
    case 'P':
    case 'p': entry->anchor = 1, periodic = true, ++text; break;
    default: break;
    }
    // The second trim allows blanks between the prefix and the number, as in "c 100".
    text = trim_ascii(text);
    if (*text == '\0') return false;
    if (periodic) return parse_periodic_time(text, entry);
    if (!parse_script_u64(text, &entry->start)) return false;
    entry->end = entry->start;
    return true;
}

bool apply_button_letter(char letter, GBInputScriptEntry* entry) {
    static const char kLetters[] = "RLUDABTS"; // d-pad bits 0-3, then button bits 0-3
    // strchr also matches the terminating zero of kLetters, so a zero letter has to be ruled out
    // first. Letters are case sensitive.
    const char* found = letter ? std::strchr(kLetters, letter) : nullptr;
    if (!found) return false;
    const int index = int(found - kLetters);
    uint8_t& mask = index < 4 ? entry->dpad_mask : entry->button_mask;
    // Pressing clears a bit. 'B' has index 5, so it clears bit 1 of the button mask and turns 0xFF
    // into 0xFD.
    mask = uint8_t(mask & ~(1u << (index & 3)));
    return true;
}

bool parse_buttons_field(char* field, GBInputScriptEntry* entry) {
    const char* text = trim_ascii(field);
    const size_t length = std::strlen(text);
    // An entry that presses nothing is refused.
    if (length == 0 || length > MAX_BUTTON_LETTERS) return false;
    for (size_t i = 0; i < length; ++i)
        if (!apply_button_letter(text[i], entry)) return false;
    return true;
}

// Guarantees that start + duration, and end + duration for repeating entries, fit in 64 bits. A
// repeating entry must also be shorter than its period, which leaves a release between taps and
// rules out a period of 0, because the duration is at least 1.
bool entry_fits(const GBInputScriptEntry& e, bool periodic) {
    if (e.duration == 0 || e.duration > U64_MAX - e.start) return false;
    if (!periodic) return true;
    return e.end >= e.start && e.duration < e.period && e.duration <= U64_MAX - e.end;
}

// `token` is modified in place.
bool parse_token(char* token, GBInputScriptEntry* entry) {
    *entry = GBInputScriptEntry{0, 0, 0, 0, 0, 0xFF, 0xFF};
    // The token is cut at its first two colons into time, buttons and duration. A third colon ends
    // up in the duration and fails there as a non-digit.
    char* first = std::strchr(token, ':');
    if (!first) return false;
    char* second = std::strchr(first + 1, ':');
    if (!second) return false;
    *first = '\0';
    *second = '\0';
    bool periodic = false;
    // The order matters: parse_time_field sets `periodic` and the start, which entry_fits then
    // needs along with the duration.
    return parse_time_field(token, entry, &periodic) && parse_buttons_field(first + 1, entry) &&
           parse_trimmed_u64(second + 1, &entry->duration) && entry_fits(*entry, periodic);
}

// Empty text counts as blank too. The cast is required because isspace is undefined for negative
// char values.
bool is_blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// Catches leading, trailing and doubled commas. A token made of blanks passes here and is refused
// later by parse_token, since it has no colons.
bool has_empty_token(const std::string& text) {
    return text.empty() || text.front() == ',' || text.back() == ',' ||
           text.find(",,") != std::string::npos;
}

// Returns one token more than there are commas, so text without a comma comes back whole.
std::vector<std::string> split_tokens(const std::string& text) {
    std::vector<std::string> tokens;
    size_t begin = 0;
    for (size_t comma; (comma = text.find(',', begin)) != std::string::npos; begin = comma + 1)
        tokens.push_back(text.substr(begin, comma - begin));
    tokens.push_back(text.substr(begin));
    return tokens;
}

bool parse_tokens(const std::vector<std::string>& tokens, std::vector<GBInputScriptEntry>* out) {
    for (const std::string& token : tokens) {
        // Checked before parsing, so a script of exactly GB_INPUT_SCRIPT_MAX entries is accepted
        // and one more is refused.
        if (out->size() == GB_INPUT_SCRIPT_MAX) {
            std::fprintf(stderr, "[AUTO] Invalid input script: exceeds %u entries\n",
                         unsigned(GB_INPUT_SCRIPT_MAX));
            return false;
        }
        // parse_token writes terminators into its text, so it gets a copy and the message below
        // can still show the whole token.
        std::string scratch = token;
        GBInputScriptEntry entry;
        if (!parse_token(scratch.data(), &entry)) {
            std::fprintf(stderr, "[AUTO] Invalid input token '%s'\n",
                         quarn_printable(token.c_str()).c_str());
            return false;
        }
        out->push_back(entry);
    }
    return true;
}

// ---- Recording ----------------------------------------------------------------------------------

void clear_record_segment() {
    // Leaves g_input_record_wrote_entry alone, since that belongs to the file and not to the
    // segment.
    g_input_record_has_segment = false;
    g_input_record_start_cycle = g_input_record_end_cycle = 0;
    g_input_record_dpad = g_input_record_buttons = 0xFF;
}

// Appends the open segment as a cycle-anchored token. Start 1000, end 1500 and both bytes at 0xFE
// give "c1000:RA:500". The caller makes sure that the file is open and the segment is longer than
// zero.
void write_record_token() {
    // This order only affects how the text looks, but the bit numbers must agree with kLetters in
    // apply_button_letter, or a replay would press other buttons.
    static const struct {
        bool dpad;
        uint8_t bit;
        char letter;
    } kOrder[] = {{true, 2, 'U'},  {true, 3, 'D'},  {true, 1, 'L'},  {true, 0, 'R'},
                  {false, 0, 'A'}, {false, 1, 'B'}, {false, 3, 'S'}, {false, 2, 'T'}};
    std::string token = g_input_record_wrote_entry ? "," : "";
    token += "c" + std::to_string(g_input_record_start_cycle) + ":";
    for (const auto& line : kOrder) {
        const uint8_t byte = line.dpad ? g_input_record_dpad : g_input_record_buttons;
        if ((byte & (1u << line.bit)) == 0) token += line.letter;
    }
    token += ":" + std::to_string(g_input_record_end_cycle - g_input_record_start_cycle);
    gb_staged_write(g_input_record_file, token.data(), token.size());
    g_input_record_wrote_entry = true;
}

// ---- Dumps --------------------------------------------------------------------------------------

// Numbers of digits only, split at ","; empty pieces are skipped and numbers past the hundredth
// ignored. A piece that is not a number (a sign, a blank, a letter, an overflow) refuses the list.
bool parse_dump_list(const char* list, uint64_t* frames, int* count) {
    // "5,,7" gives the frames 5 and 7 and a count of 2. The count is written only on success,
    // while `frames` may already be partly filled when a later piece is refused.
    int n = 0;
    for (const char* piece = list;;) {
        const char* comma = std::strchr(piece, ',');
        const std::string text = comma ? std::string(piece, comma) : std::string(piece);
        uint64_t frame = 0;
        if (!text.empty() && !parse_script_u64(text.c_str(), &frame)) return false;
        // Pieces past the limit are still parsed, so a malformed one late in the list refuses the
        // whole list.
        if (!text.empty() && n < GB_DUMP_LIST_MAX) frames[n++] = frame;
        if (!comma) break;
        piece = comma + 1;
    }
    *count = n;
    return true;
}

// A refused list changes nothing, like a null one; the driver checks the list first.
void set_dump_list(const char* list, uint64_t* frames, int* count) {
    // Parsing into a local array keeps the list in force intact if a later piece turns out bad. An
    // empty string is accepted and clears the list.
    uint64_t parsed[GB_DUMP_LIST_MAX];
    int n = 0;
    if (!list || !parse_dump_list(list, parsed, &n)) return;
    std::copy(parsed, parsed + n, frames);
    *count = n;
}

bool listed(const uint64_t* frames, int count, int frame) {
    for (int i = 0; i < count; ++i)
        if (frames[i] == uint64_t(frame)) return true;
    return false;
}

} // namespace

// ---- Scripts ------------------------------------------------------------------------------------

char* trim_ascii(char* text) {
    // Returns a pointer into the same buffer, past the leading blanks, and overwrites the first
    // trailing blank with a terminator. The buffer must therefore be writable. Text of blanks only
    // becomes an empty string.
    if (!text) return text;
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    char* end = text + std::strlen(text);
    while (end > text && std::isspace(static_cast<unsigned char>(end[-1])))
        --end;
    *end = '\0';
    return text;
}

// Accepts plain decimal digits only, with no sign or blanks, and leaves `*out` untouched on
// failure.
bool parse_script_u64(const char* text, uint64_t* out) {
    if (!text || *text == '\0') return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = uint64_t(*p - '0');
        // Tests for overflow before multiplying. With value at 1844674407370955161 a next digit of
        // 5 just reaches U64_MAX and passes, while 6 is refused.
        if (value > (U64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// `text` must not be null, which both callers check. `out` is emptied first and again after a bad
// token, so a failed parse leaves no partial script behind.
bool parse_input_script(const char* text, std::vector<GBInputScriptEntry>* out) {
    out->clear();
    std::vector<std::string> tokens;
    try {
        const std::string copy(text);
        // A recording in which nothing was pressed is a line break alone: no entries.
        if (is_blank(copy)) return true;
        if (has_empty_token(copy)) {
            std::fprintf(stderr, "[AUTO] Invalid input script: empty token\n");
            return false;
        }
        tokens = split_tokens(copy);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[AUTO] Invalid input script: allocation failed\n");
        return false;
    }
    if (parse_tokens(tokens, out)) return true;
    out->clear();
    return false;
}

// A single press covers start up to but not including start + duration. For a repeating entry with
// start 100, end 250, period 100 and duration 10, time 205 is active because its tap began at 200,
// but 305 is not, because that tap would begin at 300.
bool input_script_entry_active(const GBInputScriptEntry& entry, uint64_t frame, uint64_t cycles) {
    const uint64_t t = entry.anchor == 0 ? frame : cycles;
    // Also keeps the unsigned subtractions below from wrapping around.
    if (t < entry.start) return false;
    if (entry.period == 0) return t - entry.start < entry.duration;
    // A tap never starts after `end`, even when `end` is not on the period's grid.
    const uint64_t phase = (t - entry.start) % entry.period;
    return phase < entry.duration && t - phase <= entry.end;
}

size_t input_script_count() {
    return g_input_script.size();
}

// Since a clear bit means pressed, ANDing the masks merges overlapping entries: 0xFE and 0xFD give
// 0xFC, both buttons held.
void evaluate_input_script(uint64_t frame, uint64_t cycles, uint8_t* dpad, uint8_t* buttons) {
    *dpad = *buttons = 0xFF;
    for (const GBInputScriptEntry& entry : g_input_script) {
        if (!input_script_entry_active(entry, frame, cycles)) continue;
        *dpad &= entry.dpad_mask;
        *buttons &= entry.button_mask;
    }
}

// The old script goes and its buttons are released before the new text is parsed. Null or refused
// text therefore leaves no script installed and no scripted button held.
bool gb_platform_set_input_script(const char* text) {
    g_input_script.clear();
    set_script_joypad(0xFF, 0xFF);
    update_effective_joypad_state();
    if (!text) return true;
    std::vector<GBInputScriptEntry> parsed;
    if (!parse_input_script(text, &parsed)) return false;
    g_input_script = std::move(parsed);
    std::printf("[AUTO] Installed %d input entries\n", int(g_input_script.size()));
    return true;
}

// Runs the same parser, messages included, without touching the installed script. Null is valid
// here because the setter accepts it as "no script".
bool gb_platform_check_input_script(const char* text) {
    std::vector<GBInputScriptEntry> parsed;
    return !text || parse_input_script(text, &parsed);
}

// ---- Recording ----------------------------------------------------------------------------------

void gb_platform_set_input_record_file(const char* path) {
    // The exit handler completes a recording that is still open when the program ends normally.
    // The flag keeps repeated calls from registering it again.
    if (!g_input_record_exit_handler_registered) {
        std::atexit(close_input_record_file);
        g_input_record_exit_handler_registered = true;
    }
    // The old recording has to be closed before the path changes, because its error message names
    // g_input_record_path.
    close_input_record_file();
    clear_record_segment();
    g_input_record_path = resolve_writable_path(path);
}

// Does nothing if a recording is already open or no path is set. A failed open clears the path, so
// later calls do not try again.
void gb_platform_start_input_record() {
    if (g_input_record_file || g_input_record_path.empty()) return;
    clear_record_segment();
    const char* path = g_input_record_path.c_str();
    if (!gb_staged_open(&g_input_record_stage, path)) {
        std::fprintf(stderr, "[AUTO] Failed to open input record file '%s': %s\n", path,
                     gb_staged_cause(&g_input_record_stage));
        g_input_record_path.clear();
        return;
    }
    g_input_record_file = &g_input_record_stage;
    std::fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", path);
}

// Unchanged input only moves the end of the segment; a change writes the old segment and starts
// another. With A held from cycle 1000 and released at 1500, the end is 1500 by the time of the
// flush, and the token is "c1000:A:500".
void extend_input_record(uint64_t cycles, uint8_t dpad, uint8_t buttons) {
    if (!g_input_record_file) return;
    const bool same = dpad == g_input_record_dpad && buttons == g_input_record_buttons;
    // Must come before the flush, so that the old segment lasts up to the cycle of the change and
    // not just to the previous call.
    g_input_record_end_cycle = cycles;
    if (g_input_record_has_segment && same) return;
    if (g_input_record_has_segment) flush_input_record_segment();
    g_input_record_has_segment = true;
    g_input_record_start_cycle = g_input_record_end_cycle = cycles;
    g_input_record_dpad = dpad;
    g_input_record_buttons = buttons;
}

// Segments with nothing pressed are dropped, because gaps between tokens already mean released.
// Only the low four bits of each byte count.
void flush_input_record_segment() {
    if (!g_input_record_file || !g_input_record_has_segment) return;
    const bool pressed =
        (g_input_record_dpad & 0x0F) != 0x0F || (g_input_record_buttons & 0x0F) != 0x0F;
    // A segment of zero length is skipped, since entry_fits would refuse a duration of 0 on
    // replay.
    if (g_input_record_start_cycle < g_input_record_end_cycle && pressed) write_record_token();
    g_input_record_has_segment = false;
}

// Clearing the pointer at the end makes a second call, such as the one from the exit handler, do
// nothing.
void close_input_record_file() {
    if (!g_input_record_file) return;
    flush_input_record_segment();
    // On replay this line break is trimmed off the last token's duration.
    gb_staged_write(g_input_record_file, "\n", 1);
    if (!gb_staged_commit(g_input_record_file))
        std::fprintf(stderr, "[AUTO] Failed to write input record file '%s': %s\n",
                     g_input_record_path.c_str(), gb_staged_cause(g_input_record_file));
    g_input_record_file = nullptr;
    // Without this the next recording would begin with a comma, which has_empty_token refuses.
    g_input_record_wrote_entry = false;
}

// ---- Dumps --------------------------------------------------------------------------------------

void gb_platform_set_dump_frames(const char* list) {
    set_dump_list(list, g_dump_frames, &g_dump_count);
}

void gb_platform_set_dump_present_frames(const char* list) {
    set_dump_list(list, g_dump_present_frames, &g_dump_present_count);
}

// Unlike the script check, null is refused here.
bool gb_platform_check_dump_list(const char* list) {
    uint64_t frames[GB_DUMP_LIST_MAX];
    int count = 0;
    return list && parse_dump_list(list, frames, &count);
}

void gb_platform_set_screenshot_prefix(const char* prefix) {
    if (prefix) g_screenshot_prefix = prefix;
}

// Works on the text of the path alone, so the file need not exist: "a/../b.ppm" becomes "b.ppm". A
// null or empty path gives an empty string, which callers treat as no path.
std::string resolve_writable_path(const char* path) {
    if (!path || *path == '\0') return std::string();
    return std::filesystem::path(path).lexically_normal().string();
}

// Depends on pixel order and wraps at 32 bits. It covers the top byte of each pixel, which
// encode_ppm drops, so two frames with identical PPM files can still differ in hash.
uint32_t frame_hash(const uint32_t* pixels) {
    uint32_t hash = 0;
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i)
        hash = (hash * 33) ^ pixels[i];
    return hash;
}

// Binary PPM stores three bytes per pixel, red first. A pixel of 0xFF102030 becomes 10 20 30 in
// hexadecimal.
std::vector<uint8_t> encode_ppm(const uint32_t* pixels) {
    char header[32];
    const int length = std::snprintf(header, sizeof(header), "P6\n%d %d\n255\n", GB_SCREEN_WIDTH,
                                     GB_SCREEN_HEIGHT);
    std::vector<uint8_t> bytes(header, header + length);
    bytes.reserve(size_t(length) + size_t(GB_SCREEN_PIXELS) * 3);
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
        bytes.push_back(uint8_t(pixels[i] >> 16));
        bytes.push_back(uint8_t(pixels[i] >> 8));
        bytes.push_back(uint8_t(pixels[i]));
    }
    return bytes;
}

bool save_ppm(const char* path, const uint32_t* pixels, int frame) {
    const std::string normal = resolve_writable_path(path);
    // Printed before the write, so the hash is available for comparing runs even if saving fails.
    std::printf("[AUTO] Frame %d hash: %08X\n", frame, unsigned(frame_hash(pixels)));
    const std::vector<uint8_t> bytes = encode_ppm(pixels);
    GBStagedFile staged;
    // An empty path skips the write, so `staged` holds no cause and the message uses ENOENT
    // instead.
    if (normal.empty() ||
        !gb_staged_write_file(&staged, normal.c_str(), bytes.data(), bytes.size())) {
        std::fprintf(stderr, "[AUTO] Failed to save screenshot: %s: %s\n", normal.c_str(),
                     normal.empty() ? std::strerror(ENOENT) : gb_staged_cause(&staged));
        return false;
    }
    std::printf("[AUTO] Saved screenshot: %s\n", normal.c_str());
    return true;
}

bool frame_dumps_requested() {
    return g_dump_count > 0 || g_dump_present_count > 0;
}

// With the default prefix, frame 42 is saved as "screenshot_00042.ppm".
void dump_guest_frame(int frame, const uint32_t* pixels) {
    if (!listed(g_dump_frames, g_dump_count, frame)) return;
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "_%05d.ppm", frame);
    save_ppm((g_screenshot_prefix + suffix).c_str(), pixels, frame);
}

// The list is matched against the guest frame, not the present number. The present number goes
// into the name so that a frame shown more than once gets separate files: frame 42 at present 7
// ends in "_guest_00042_present_000007.ppm".
void dump_presentation(int frame, uint64_t present, const uint32_t* pixels) {
    if (!listed(g_dump_present_frames, g_dump_present_count, frame)) return;
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), "_guest_%05d_present_%06llu.ppm", frame,
                  static_cast<unsigned long long>(present));
    save_ppm((g_screenshot_prefix + suffix).c_str(), pixels, frame);
}
