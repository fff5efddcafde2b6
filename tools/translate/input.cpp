/*
 * Reads the ROM, the "key = value" description and the optional entries file, and checks them
 * before anything is translated. Both text files go through one line reader, which hands trimmed
 * lines to a callback and reports its complaint with path and line number. Parsers return false
 * and write results through pointers, possibly in part, so after a failure the Description must
 * not be used. The high-RAM bytes are cut out last, as that needs both the ROM and the parsed
 * description.
 */
#include "input.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Returns false so that callers can report and fail in one statement.
bool fail(const std::string& message) {
    std::fprintf(stderr, "palewick-translate: %s\n", message.c_str());
    return false;
}

std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    // The cast matters here and in the other character tests: the ctype functions are undefined
    // for negative values, which a plain char may hold.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// A "0x" prefix overrides the given base, so a decimal field also takes 0x1F as 31. Signs and
// spaces are refused, and *out is left alone on failure.
bool parse_unsigned(const std::string& text, int base, uint32_t limit, uint32_t* out) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    // Ten digits cannot overflow the 64-bit value in either base, so the limit test below sees the
    // true number.
    if (digits.empty() || digits.size() > 10) return false;
    uint64_t value = 0;
    for (char c : digits) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : std::isxdigit(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                              : 99;
        // 99 is above any base used here, so a stray character fails the same test as a letter in
        // a decimal number.
        if (digit >= base) return false;
        value = value * base + digit;
    }
    if (value > limit) return false;
    *out = uint32_t(value);
    return true;
}

// "BB:AAAA" (both hexadecimal) or a plain hexadecimal address below 4000 (bank 0).
bool parse_bank_address(const std::string& text, BankAddress* out) {
    // "3:4A10" gives bank 3, address 4A10; "150" gives bank 0, address 0150. "4000", "00:4000" and
    // "03:1234" all fail, the last two at the range test. The bank limit 1FF matches the 8 MiB
    // that load_rom accepts: 512 banks of 16 KiB.
    const size_t colon = text.find(':');
    uint32_t bank = 0, address = 0;
    if (colon == std::string::npos) {
        if (!parse_unsigned(text, 16, 0x3FFF, &address)) return false;
    } else if (!parse_unsigned(text.substr(0, colon), 16, 0x1FF, &bank) ||
               !parse_unsigned(text.substr(colon + 1), 16, 0xFFFF, &address)) {
        return false;
    }
    // Bank 0 is the fixed area, every other bank the switchable one.
    if (bank == 0 ? address >= 0x4000 : address < 0x4000 || address >= 0x8000) return false;
    *out = {uint16_t(bank), uint16_t(address)};
    return true;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

bool is_identifier(const std::string& text) {
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// LOCATION LENGTH [DESTINATION]: a bank:address or a ROM offset, 1 to 32 bytes, at FF80.
bool parse_hram_routine(const std::string& value, Description* d) {
    const std::vector<std::string> parts = words(value);
    if (parts.size() < 2 || parts.size() > 3) return false;
    BankAddress location;
    // Only a colon marks a bank address; a bare number is a ROM offset, decimal unless it starts
    // with 0x.
    if (parts[0].find(':') != std::string::npos) {
        if (!parse_bank_address(parts[0], &location)) return false;
        // The mask drops the address of the switchable window: 02:4010 becomes 2 * 0x4000 + 0x10 =
        // 0x8010.
        d->hram_rom_offset = location.bank * ROM_BANK_SIZE + (location.address & 0x3FFF);
    } else if (!parse_unsigned(parts[0], 10, 0xFFFFFFFF, &d->hram_rom_offset)) {
        return false;
    }
    uint32_t destination = HRAM_BASE;
    if (!parse_unsigned(parts[1], 10, 32, &d->hram_length) || d->hram_length == 0) return false;
    if (parts.size() == 3 && !parse_unsigned(parts[2], 16, 0xFFFF, &destination)) return false;
    d->has_hram_routine = true;
    // A destination may be spelled out, but any other than FF80 makes the entry bad.
    return destination == HRAM_BASE;
}

// Appends, so repeated lines add up, and an empty value is accepted and adds nothing.
bool parse_entries(const std::string& value, Description* d) {
    for (const std::string& word : words(value)) {
        BankAddress entry;
        if (!parse_bank_address(word, &entry)) return false;
        d->extra_entries.push_back(entry);
    }
    return true;
}

// A repeated prefix, save_id or display_name keeps the last value. False stands for an unknown key
// as well as a bad value, hence the caller's combined message.
bool apply_line(const std::string& key, const std::string& value, Description* d) {
    if (key == "prefix") {
        d->prefix = value;
        // It becomes a C++ namespace name in the generated code, so it must be an identifier.
        return is_identifier(value);
    }
    // The comma assigns first and then tests: a key given with no value is an error, while a key
    // left out gets its default in load_description.
    if (key == "save_id") return d->save_id = value, !value.empty();
    if (key == "display_name") return d->display_name = value, !value.empty();
    if (key == "hram_routine") return parse_hram_routine(value, d);
    if (key == "extra_entries") return parse_entries(value, d);
    return false;
}

} // namespace

bool load_rom(const std::string& path, std::vector<uint8_t>* rom) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open ROM " + path);
    rom->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read ROM " + path);
    if (rom->size() < 0x150) return fail("ROM " + path + " is shorter than its header");
    if (rom->size() > 0x800000) return fail("ROM " + path + " is larger than 8 MiB");
    return true;
}

// Calls `take` with each line that is neither blank nor a "#" comment, trimmed; `take` returns
// the complaint about a line it cannot use, or an empty text.
template <typename Take>
bool read_lines(const std::string& path, const std::string& what, Take take) {
    std::ifstream in(path);
    if (!in) return fail("cannot open " + what + " " + path);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // Also removes the carriage return of files with CRLF line ends.
        line = trim(line);
        // "#" counts only at the start of a line; later in a line it is part of the value. Skipped
        // lines are still numbered, so messages match an editor.
        if (line.empty() || line[0] == '#') continue;
        const std::string complaint = take(line);
        if (!complaint.empty()) return fail(path + ":" + std::to_string(number) + ": " + complaint);
    }
    return true;
}

bool load_description(const std::string& path, Description* d) {
    const bool read = read_lines(path, "description", [d](const std::string& line) {
        // Splits at the first "=", so a value may contain others.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return std::string("expected key = value");
        const std::string key = trim(line.substr(0, equals));
        if (apply_line(key, trim(line.substr(equals + 1)), d)) return std::string();
        return "bad or unknown entry '" + key + "'";
    });
    if (!read) return false;
    // Checked after the whole file is read, because keys may come in any order and the two
    // defaults below need the prefix.
    if (d->prefix.empty()) return fail(path + ": no prefix");
    if (d->save_id.empty()) d->save_id = d->prefix;
    if (d->display_name.empty()) d->display_name = d->prefix;
    return true;
}

bool load_entries_file(const std::string& path, Description* d) {
    return read_lines(path, "entries file", [d](const std::string& line) {
        return parse_entries(line, d) ? std::string() : std::string("expected bank:address words");
    });
}

bool extract_hram_image(Program* program) {
    const Description& d = program->description;
    if (!d.has_hram_routine) return true;
    // Added in 64 bits: offset 0xFFFFFFFF plus 32 would wrap to 31 in 32 bits and pass the test.
    if (uint64_t(d.hram_rom_offset) + d.hram_length > program->rom.size())
        return fail("the high-RAM routine lies outside the ROM");
    const auto begin = program->rom.begin() + d.hram_rom_offset;
    program->hram_image.assign(begin, begin + d.hram_length);
    return true;
}

uint32_t rom_bank_count(const std::vector<uint8_t>& rom) {
    // Rounds up: 0x8000 bytes are 2 banks, 0x8001 are 3.
    return uint32_t((rom.size() + ROM_BANK_SIZE - 1) / ROM_BANK_SIZE);
}
