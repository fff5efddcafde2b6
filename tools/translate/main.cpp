// palewick-translate: translates a cartridge image ahead of time into the per-game material of
// the runtime (routines, dispatchers, configuration, init, the image and its digest).
//
//   palewick-translate --rom ROM --description DESC --out DIR [--null]
//                      [--units N] [--max-routine N] [--entries FILE]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "analysis.h"
#include "emit_dispatch.h"
#include "emit_game.h"
#include "emit_routines.h"
#include "input.h"
#include "naming.h"
#include "output.h"

namespace {

// An empty string means the option was not given; parse_options insists on all but entries. The
// defaults here hold unless an option replaces them, and are not range-checked themselves.
struct Options {
    std::string rom, description, out, entries;
    bool null_translation = false;
    uint32_t units = 32;
    AnalysisOptions analysis;
};

const char* const USAGE =
    "usage: palewick-translate --rom ROM --description DESC --out DIR [--null]\n"
    "                          [--units N] [--max-routine N] [--entries FILE]\n";

// Accepts a whole decimal number within [low, high] and leaves *out alone otherwise.
bool parse_count(const char* text, uint32_t low, uint32_t high, uint32_t* out) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // *end rejects trailing text such as "12x". The minus sign needs its own test because strtoul
    // accepts it and wraps the value. A number too large for strtoul comes back as ULONG_MAX and
    // is meant to fail against high.
    if (!*text || *end || text[0] == '-' || value < low || value > high) return false;
    *out = uint32_t(value);
    return true;
}

bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Handled before the value test, as --null takes no value and may be the last argument.
        if (arg == "--null") {
            o->null_translation = true;
            continue;
        }
        if (!value) return false;
        // Steps over the value, so that the loop does not read it as an option. If an option is
        // repeated, the last one wins.
        ++i;
        if (arg == "--rom")
            o->rom = value;
        else if (arg == "--description")
            o->description = value;
        else if (arg == "--out")
            o->out = value;
        else if (arg == "--entries")
            o->entries = value;
        else if (arg == "--units") {
            if (!parse_count(value, 1, 999, &o->units)) return false;
        } else if (arg == "--max-routine") {
            if (!parse_count(value, 16, 1000000, &o->analysis.max_routine_nodes)) return false;
        } else {
            return false;
        }
    }
    return !o->rom.empty() && !o->description.empty() && !o->out.empty();
}

std::string code_unit_name(uint32_t index) {
    char name[32];
    // Pads to two digits: 7 gives code_07.cpp, and 100 gives code_100.cpp.
    std::snprintf(name, sizeof name, "code_%02u.cpp", unsigned(index));
    return name;
}

// The first line after the title compares nodes decoded with nodes held, which it calls
// translated. One line per routine follows, with its size and all its entry names, the start
// included if it is among the stubs.
std::string summary(const Program& p, const Analysis& a, const EntryTable& entries) {
    size_t held = 0, stubs = 0;
    for (const Node& n : a.nodes)
        held += n.held;
    for (const Routine& r : a.routines)
        stubs += r.stubs.size();
    std::string out = "# " + p.description.display_name + "\n";
    out += "decoded " + std::to_string(a.nodes.size()) + " translated " + std::to_string(held) +
           " routines " + std::to_string(a.routines.size()) + " entry_functions " +
           std::to_string(stubs) + " dispatch_addresses " + std::to_string(entries.size()) + "\n";
    for (const Routine& r : a.routines) {
        out += entry_name(r.bank, r.start) + " bank " + std::to_string(r.bank) + " instructions " +
               std::to_string(r.nodes.size()) + " entries";
        for (uint16_t address : r.stubs)
            out += " " + entry_name(r.bank, address);
        out += "\n";
    }
    return out;
}

// Writes the complete set of output files. A failure does not stop it: the remaining files are
// still tried, and the result is true only if the directory and every file succeeded.
bool write_all(const Options& o, const Program& p, const Analysis& a) {
    const std::string& prefix = p.description.prefix;
    const EntryTable entries = collect_entries(a);
    const std::filesystem::path dir(o.out);
    std::error_code error;
    // The error_code form reports failure without throwing, and an existing directory is not an
    // error.
    std::filesystem::create_directories(dir, error);
    bool ok = !error;
    auto put = [&](const std::string& name, const std::string& content) {
        // The write stands left of && so that it runs even when ok is already false; the other way
        // round, the first failure would skip all later files.
        ok = write_if_changed((dir / name).string(), content) && ok;
    };
    put("translated_helpers.h", emit_helper_header(p));
    put("game_material.h", emit_public_header(p, entries));
    const std::vector<std::string> units = emit_code_units(a, prefix, o.units);
    for (uint32_t i = 0; i < units.size(); ++i)
        put(code_unit_name(i), units[i]);
    const std::vector<std::string> pages = emit_page_units(entries, prefix);
    // The last page unit gets a name of its own below, so the loop stops one short. Writing i + 1
    // < size avoids the wrap of size - 1 on an empty list, but pages.back() still needs at least
    // one unit.
    for (size_t i = 0; i + 1 < pages.size(); ++i)
        put("pages_" + std::to_string(i) + ".cpp", pages[i]);
    put("pages_ff.cpp", pages.back());
    put("game_dispatch.cpp", emit_game_dispatch(entries, p.hram_image, prefix));
    put("gb_dispatch.cpp", emit_gb_dispatch(prefix));
    put("game.cpp", emit_game_source(p));
    put("rom_image.cpp", emit_rom_image(p));
    put("summary.txt", summary(p, a, entries));
    return ok;
}

// Covers entries from the description and from the --entries file, since both end up in
// extra_entries. It only warns; the exit status does not change.
void warn_unused_entries(const Program& p, const Analysis& a) {
    for (const BankAddress& e : p.description.extra_entries) {
        const uint32_t id = a.find(e.bank, e.address);
        // NO_NODE has to be ruled out first, because it is not an index into nodes.
        if (id == NO_NODE || !a.nodes[id].held)
            std::fprintf(stderr, "palewick-translate: extra entry %02x:%04x holds no code\n",
                         unsigned(e.bank), unsigned(e.address));
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, &options)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    Program program;
    // The order is needed: extract_hram_image reads both the ROM and the description. The chain
    // stops at the first failure, whose function has already printed the reason. Exit status 1
    // means bad input or a failed write, 2 a bad command line.
    if (!load_rom(options.rom, &program.rom) ||
        !load_description(options.description, &program.description) ||
        (!options.entries.empty() && !load_entries_file(options.entries, &program.description)) ||
        !extract_hram_image(&program))
        return 1;
    // With --null this stays empty, and write_all runs on it as usual: every code unit is still
    // written, each without routines. The warnings are skipped too, as no entry could hold code.
    Analysis analysis;
    if (!options.null_translation) {
        analysis = analyse(program, options.analysis);
        warn_unused_entries(program, analysis);
    }
    return write_all(options, program, analysis) ? 0 : 1;
}
