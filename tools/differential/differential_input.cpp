// The tester's own input script: parsing, trimming and turning it into joypad state.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "differential.h"
#include "gb.h"
#include "io_regs.h"
#include "printable.h"

namespace {

// Turns text such as "60:A:5,C1000:RU:200" into entries, then into active-low key bytes for a
// context. Parsing cuts a private copy apart in place; entries keep only numbers and masks, so the
// copy can be freed afterwards. Each apply call combines the entries covering the current frame or
// cycle. The caller keeps joypad_word between calls, because new presses are measured against its
// previous contents.
constexpr size_t kButtonLetters = 31;

// strdup allocates with malloc, so the copy must go back through free, not the default delete.
struct FreeText {
    void operator()(char* text) const { std::free(text); }
};

// Digits only, within 64 bits: a sign or an overflow would make an entry silently cover the
// wrong frames.
bool read_count(const char* text, uint64_t* value) {
    if (!*text || std::strspn(text, "0123456789") != std::strlen(text)) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // reject a good number.
    errno = 0;
    *value = std::strtoull(text, nullptr, 10);
    return errno == 0;
}

// Moves the caller's pointer past the letter, if there is one. "C1000" gives the cycle anchor and
// leaves "1000"; a bare "60" counts frames.
uint32_t take_anchor(char** part) {
    const char letter = **part;
    if (letter == 'F' || letter == 'f' || letter == 'C' || letter == 'c') ++*part;
    return (letter == 'C' || letter == 'c') ? GB_DIFF_ANCHOR_CYCLE : GB_DIFF_ANCHOR_FRAME;
}

// Starts with all keys released and clears one bit per letter: "AR" gives 0xFE in both masks.
// Unknown letters, lower case included, are skipped, so an entry may press nothing.
void apply_letters(const char* letters, GBDiffInputEntry* entry) {
    entry->dpad_mask = 0xFF;
    entry->button_mask = 0xFF;
    for (size_t i = 0; i < kButtonLetters && letters[i]; ++i) {
        switch (letters[i]) {
        case 'R': entry->dpad_mask &= ~0x01; break;
        case 'L': entry->dpad_mask &= ~0x02; break;
        case 'U': entry->dpad_mask &= ~0x04; break;
        case 'D': entry->dpad_mask &= ~0x08; break;
        case 'A': entry->button_mask &= ~0x01; break;
        case 'B': entry->button_mask &= ~0x02; break;
        // T is Select, because S is taken by Start.
        case 'T': entry->button_mask &= ~0x04; break;
        case 'S': entry->button_mask &= ~0x08; break;
        default: break;
        }
    }
}

// One trimmed, non-empty token: anchor and start, button letters, duration.
bool parse_token(char* token, GBDiffInputEntry* entry) {
    char* first_colon = std::strchr(token, ':');
    if (!first_colon) return false;
    *first_colon = '\0';
    char* buttons = first_colon + 1;
    char* second_colon = std::strchr(buttons, ':');
    if (!second_colon) return false;
    *second_colon = '\0';
    char* start = gb_diff_trim_ascii(token);
    buttons = gb_diff_trim_ascii(buttons);
    char* duration = gb_diff_trim_ascii(second_colon + 1);
    if (!*start || !*duration) return false;
    entry->anchor = take_anchor(&start);
    // The second trim allows blanks after the anchor letter, as in "F 60".
    start = gb_diff_trim_ascii(start);
    if (!read_count(start, &entry->start) || !read_count(duration, &entry->duration)) return false;
    if (entry->duration == 0) return false;
    apply_letters(buttons, entry);
    return true;
}

// strtok_r skips empty fields, so doubled or trailing commas do no harm and empty text yields no
// entries. A field of blanks alone is an error.
bool parse_tokens(char* copy, GBDiffInputScript* script, char* error) {
    char* saved = nullptr;
    for (char* field = strtok_r(copy, ",", &saved); field; field = strtok_r(nullptr, ",", &saved)) {
        if (script->count >= GB_DIFF_MAX_INPUT_ENTRIES) {
            std::snprintf(error, GB_DIFF_MESSAGE_SIZE, "input script exceeds %u entries",
                          GB_DIFF_MAX_INPUT_ENTRIES);
            return false;
        }
        char* token = gb_diff_trim_ascii(field);
        // The message shows the token as trimmed, before the parse cuts it at its colons.
        char shown[GB_DIFF_MESSAGE_SIZE];
        const int prefix = std::snprintf(shown, sizeof shown, "invalid input script token: ");
        std::snprintf(shown + prefix, sizeof shown - size_t(prefix), "%s",
                      quarn_printable(token).c_str());
        if (!*token || !parse_token(token, &script->entries[script->count])) {
            std::memcpy(error, shown, sizeof shown);
            return false;
        }
        // Counted only after a full parse, so a rejected token's partly filled entry stays outside
        // count.
        ++script->count;
    }
    return true;
}

bool entry_active(const GBDiffInputEntry& entry, uint64_t position) {
    // Subtracting avoids the overflow that start + duration could have. Start 60 with duration 5
    // covers 60 to 64.
    return position >= entry.start && position - entry.start < entry.duration;
}

// Sets IF bit 4 when P1 selects a line on which a key went from released to pressed.
void request_joypad_interrupt(GBContext* ctx, uint8_t dpad, uint8_t buttons,
                              const uint8_t* before) {
    // A bit survives if it was 1 (released) before and is 0 (pressed) now: 0xFF then 0xFE gives
    // 0x01. Held keys give 0.
    const uint8_t new_dpad = uint8_t(before[0] & ~dpad & 0x0F);
    const uint8_t new_buttons = uint8_t(before[1] & ~buttons & 0x0F);
    const uint8_t p1 = ctx->io[IO_P1];
    const bool dpad_line = !(p1 & 0x10) && new_dpad;
    const bool button_line = !(p1 & 0x20) && new_buttons;
    if (!dpad_line && !button_line) return;
    ctx->io[IO_IF] |= 0x10;
    if (ctx->halted) ctx->halted = 0;
}

} // namespace

char* gb_diff_trim_ascii(char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    // Blank text ends here, at its terminator.
    if (!*text) return text;
    char* end = text + std::strlen(text);
    while (end > text && std::isspace(static_cast<unsigned char>(end[-1])))
        --end;
    *end = '\0';
    return text;
}

bool gb_diff_parse_input_script(const char* text, GBDiffInputScript* script, char* error) {
    std::memset(script, 0, sizeof *script);
    std::unique_ptr<char, FreeText> copy(strdup(text ? text : ""));
    if (!copy) {
        std::snprintf(error, GB_DIFF_MESSAGE_SIZE, "failed to allocate input script copy");
        return false;
    }
    return parse_tokens(copy.get(), script, error);
}

void gb_diff_apply_input_state(const GBDiffInputScript* script, GBContext* ctx,
                               uint8_t* joypad_word) {
    uint8_t dpad = 0xFF;
    uint8_t buttons = 0xFF;
    for (uint64_t i = 0; i < script->count; ++i) {
        const GBDiffInputEntry& entry = script->entries[i];
        const bool cycles = entry.anchor == GB_DIFF_ANCHOR_CYCLE;
        const uint64_t position = cycles ? (ctx ? ctx->total_cycles : 0) : script->frame;
        if (!entry_active(entry, position)) continue;
        // With active-low masks, AND presses the keys of all overlapping entries: 0xFE and 0xFD
        // give 0xFC.
        dpad &= entry.dpad_mask;
        buttons &= entry.button_mask;
    }
    if (ctx) {
        // Must run before joypad_word is overwritten below, as it still holds the previous state.
        request_joypad_interrupt(ctx, dpad, buttons, joypad_word);
        ctx->last_joypad = uint8_t(dpad & buttons);
    }
    joypad_word[0] = dpad;
    joypad_word[1] = buttons;
}
