/*
 * Writes C++ source text for the run-time lookup from an address and a bank to a translated entry
 * function. collect_entries turns the held nodes into a table sorted by address and then bank, and
 * the emitters walk it. In the generated program gb_dispatch hands the pc and the constant table
 * to quarn_run_dispatch; that table points at page dispatchers, which switch on address and bank
 * and end in an entry function or a fallback. The units and the pointer table must be emitted from
 * the same entries, or a pointer could name a dispatcher that was not written.
 */
#include "emit_dispatch.h"

#include <cstdio>

#include "emit_routines.h"
#include "naming.h"
#include "output.h"

namespace {

// Reason 1 goes with zero variants: no entry at the address, or a DMA in the way. Reason 2 means
// the address has code but not for the current bank, and variants then counts the banks that do.
std::string fallback(int reason, size_t variants) {
    return "return quarn_execute_dispatch_fallback(ctx, bank, address, " + std::to_string(reason) +
           ", " + std::to_string(variants) + ");";
}

std::string call(const std::string& prefix, const std::string& entry) {
    return "return " + prefix + "::" + entry + "(ctx);";
}

// The case of one address: by bank, except that a high-RAM address held by one routine only is
// entered whatever the bank.
void address_case(uint16_t address, const std::map<uint16_t, std::string>& banks,
                  const std::string& prefix, std::vector<std::string>* lines) {
    lines->push_back("case " + hex16(address) + ":");
    if (address >= 0xFF00 && banks.size() == 1) {
        lines->push_back(call(prefix, banks.begin()->second));
        return;
    }
    // An address held only in bank 3 becomes "if (bank == 3)" and the call, then the fallback with
    // reason 2 and one variant.
    if (banks.size() == 1) {
        const auto& [bank, entry] = *banks.begin();
        lines->push_back("if (bank == " + std::to_string(bank) + ") " + call(prefix, entry));
        lines->push_back(fallback(2, 1));
        return;
    }
    // Each inner case and the default return, so control cannot run on into the next address's
    // case.
    lines->push_back("switch (bank) {");
    for (const auto& [bank, entry] : banks)
        lines->push_back("case " + std::to_string(bank) + ": " + call(prefix, entry));
    lines->push_back("default: " + fallback(2, banks.size()));
    lines->push_back("}");
}

std::string page_dispatcher(const EntryTable& entries, const std::string& prefix, unsigned page) {
    std::vector<std::string> lines{"void " + page_dispatcher_name(prefix, page) +
                                   "(GBContext* ctx, uint16_t address, uint16_t bank) {"};
    // While an OAM DMA holds the bus the CPU fetches ROM through it, as the interpreter does.
    if (page < 0x80)
        lines.push_back("if (ctx->dma.active || ctx->dma.start_pending) " + fallback(1, 0));
    lines.push_back("switch (address) {");
    // The table is sorted by address, so one page is a contiguous run: page 40 starts at the first
    // entry not below 4000 and stops before 4100.
    const auto first = entries.lower_bound(uint16_t(page << 8));
    for (auto it = first; it != entries.end() && it->first >> 8 == page; ++it)
        address_case(it->first, it->second, prefix, &lines);
    lines.push_back("default: " + fallback(1, 0));
    lines.push_back("}");
    lines.push_back("}");
    return indent_block(lines);
}

// The entry functions one page dispatcher unit calls.
std::string declarations(const EntryTable& entries, unsigned first_page, unsigned last_page,
                         const std::string& prefix) {
    // The set declares a function once even if several addresses or banks lead to it.
    std::set<std::string> names;
    for (const auto& [address, banks] : entries)
        if (address >> 8 >= first_page && address >> 8 <= last_page)
            for (const auto& [bank, entry] : banks)
                names.insert(entry);
    std::string out = "namespace " + prefix + " {\n";
    for (const std::string& name : names)
        out += "void " + name + "(GBContext* ctx);\n";
    return out + "} // namespace " + prefix + "\n";
}

std::string page_unit(const EntryTable& entries, const std::string& prefix, unsigned first,
                      unsigned last, const std::vector<bool>& present) {
    std::string out = generated_banner("Per-page dispatchers.");
    out += "#include \"game_material.h\"\n\n";
    out += declarations(entries, first, last, prefix);
    for (unsigned page = first; page <= last; ++page)
        if (present[page]) out += "\n" + page_dispatcher(entries, prefix, page);
    return out;
}

} // namespace

std::string page_dispatcher_name(const std::string& prefix, unsigned page) {
    char suffix[8];
    // Two digits are enough because callers pass pages below 256; page 0A gives "0a".
    std::snprintf(suffix, sizeof suffix, "%02x", page);
    return prefix + "_dispatch_" + suffix;
}

EntryTable collect_entries(const Analysis& a) {
    EntryTable entries;
    for (uint32_t id = 0; id < a.nodes.size(); ++id) {
        const Node& n = a.nodes[id];
        // Code at 4000 in banks 1 and 2 shares one outer key with two inner entries.
        if (n.held) entries[n.in.address][n.bank] = dispatch_entry_name(a, id);
    }
    return entries;
}

std::vector<bool> pages_with_dispatchers(const EntryTable& entries) {
    std::vector<bool> present(256, false);
    for (const auto& [address, banks] : entries)
        present[address >> 8] = true;
    return present;
}

std::vector<std::string> emit_page_units(const EntryTable& entries, const std::string& prefix) {
    const std::vector<bool> present = pages_with_dispatchers(entries);
    std::vector<std::string> units;
    // Eight units cover pages 00-7F. A unit is written even when none of its pages has an entry,
    // which keeps the count at PAGE_UNIT_COUNT.
    for (unsigned first = 0; first < 0x80; first += 0x10)
        units.push_back(page_unit(entries, prefix, first, first + 0x0F, present));
    units.push_back(page_unit(entries, prefix, 0xFF, 0xFF, present));
    return units;
}

std::string emit_game_dispatch(const EntryTable& entries, const std::vector<uint8_t>& hram_image,
                               const std::string& prefix) {
    uint32_t mask = 0;
    std::string offsets;
    for (size_t i = 0; i < hram_image.size(); ++i) {
        const bool held = entries.count(uint16_t(0xFF80 + i)) != 0;
        // Bit i stands for address FF80 + i, held in whichever bank. With entries at FF80 and FF82
        // only, the mask is 0x5 and the list reads FF80, 0, FF82 and then zeros.
        if (held) mask |= 1u << i;
        offsets += (i ? ", " : "") + (held ? hex16(uint16_t(0xFF80 + i)) : std::string("0"));
    }
    const std::vector<bool> present = pages_with_dispatchers(entries);
    std::string pages;
    for (unsigned page = 0; page < 256; ++page) {
        pages += page % 4 == 0 ? "        " : " ";
        pages += present[page] ? "&" + page_dispatcher_name(prefix, page) : "nullptr";
        pages += page % 4 == 3 ? ",\n" : ",";
    }
    char mask_text[16];
    std::snprintf(mask_text, sizeof mask_text, "0x%x", unsigned(mask));
    std::string out = generated_banner("The game's dispatch constants.");
    out += "#include \"game_material.h\"\n\n";
    // The initialiser is positional, so the order of the pieces below must match the fields of
    // GBGameDispatch.
    out += "const GBGameDispatch " + prefix + "_game_dispatch = {\n";
    out += "    " + std::to_string(hram_image.size()) + ", // high-RAM routine\n";
    out += "    {" + byte_list(hram_image.data(), hram_image.size(), 32) + "},\n";
    out += "    " + std::string(mask_text) + ", // its translated instruction starts\n";
    out += "    {" + offsets + "},\n";
    out += "    {\n" + pages + "    },\n};\n";
    return out;
}

std::string emit_gb_dispatch(const std::string& prefix) {
    return generated_banner("The top dispatcher.") + "#include \"game_material.h\"\n\n" +
           "void gb_dispatch(GBContext* ctx, uint16_t pc) {\n    quarn_run_dispatch(ctx, pc, &" +
           prefix + "_game_dispatch);\n}\n";
}
