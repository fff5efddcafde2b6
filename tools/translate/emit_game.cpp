/*
 * Writes the game-specific C++ sources as text: the inline memory helpers, the public header, the
 * configuration and start-up code, and the ROM image. Each emitter builds one complete unit from
 * the Program, and the description's prefix ties them together, since a name declared in one
 * output is defined or used in another. In the generated code a block access tries plain memory
 * first, then settles its owed ticks and falls through to the fast helper, which in turn falls
 * back to the bus functions. The start-up code loads the emitted image into a context.
 */
#include "emit_game.h"

#include "naming.h"
#include "output.h"
#include "sha256.h"

namespace {

// Both fast paths leave every access to the bus while an OAM DMA runs or is about to start,
// where the bus may block or redirect it.
std::string fast_read(const std::string& p) {
    // The DMA test must stay first, since the shortcuts below it bypass the bus. Work RAM bank 0
    // selects bank 1: D010 reads wram[0x1010] with bank 0 or 1 and wram[0x3010] with bank 3. FFFF
    // is outside the high-RAM range and goes to gb_read8. The I/O registers are read directly only
    // while the benchmark flag is set; FF04 is then the high byte of div_counter, so 0x1234 reads
    // as 0x12.
    return "static inline uint8_t " + p +
           "_fast_read8(GBContext* ctx, uint16_t address) {\n"
           "    if (ctx->dma.active || ctx->dma.start_pending) return gb_read8(ctx, address);\n"
           "    if (address < 0x8000) return gb_read8(ctx, address);\n"
           "    if (address >= 0xC000 && address < 0xD000) return ctx->wram[address - 0xC000];\n"
           "    if (address >= 0xD000 && address < 0xE000) {\n"
           "        const unsigned bank = ctx->wram_bank & 7u;\n"
           "        return ctx->wram[(bank ? bank : 1u) * 0x1000u + (address - 0xD000u)];\n"
           "    }\n"
           "    if (address >= 0xFF80 && address < 0xFFFF) return ctx->hram[address - 0xFF80];\n"
           "    if (quarn_benchmark_fast_tick_enabled) {\n"
           "        if (address == 0xFF44) return ctx->io[0x44];\n"
           "        if (address >= 0xFF40 && address <= 0xFF4B) return ctx->io[address - 0xFF00];\n"
           "        if (address == 0xFF04) return uint8_t(ctx->div_counter >> 8);\n"
           "    }\n"
           "    return gb_read8(ctx, address);\n"
           "}\n";
}

std::string fast_write(const std::string& p) {
    // The bank mapping must match the one in the fast read, or a value would be read back from
    // another place. Writes below 8000 go to gb_write8, because on a cartridge they can drive the
    // bank controller, and so do I/O writes, with no benchmark shortcut.
    return "static inline void " + p +
           "_fast_write8(GBContext* ctx, uint16_t address, uint8_t value) {\n"
           "    if (address >= 0x8000 && !ctx->dma.active && !ctx->dma.start_pending) {\n"
           "        if (address >= 0xC000 && address < 0xD000) {\n"
           "            ctx->wram[address - 0xC000] = value;\n"
           "            return;\n"
           "        }\n"
           "        if (address >= 0xD000 && address < 0xE000) {\n"
           "            const unsigned bank = ctx->wram_bank & 7u;\n"
           "            ctx->wram[(bank ? bank : 1u) * 0x1000u + (address - 0xD000u)] = value;\n"
           "            return;\n"
           "        }\n"
           "        if (address >= 0xFF80 && address < 0xFFFF) {\n"
           "            ctx->hram[address - 0xFF80] = value;\n"
           "            return;\n"
           "        }\n"
           "    }\n"
           "    gb_write8(ctx, address, value);\n"
           "}\n";
}

// The accesses of a block whose ticks are still owed (timed_fast.h): plain RAM and ROM reads are
// answered at once; any other access first pays the ticks the block owes up to it and then goes
// the usual way.
std::string block_access(const std::string& p) {
    // Both helpers take the same trailing parameters. Once exact is set they skip the shortcuts
    // and call quarn_block_observe before each access. A pointer from quarn_block_plain is both
    // read and stored through, so it must be null for memory where either has a side effect. Only
    // the read has a ROM shortcut; a ROM write must settle the ticks first. Observing has to come
    // before the access, so that the access meets the machine at the right time.
    const std::string block = "bool& exact, const uint8_t* ticks, uint32_t count, uint16_t pc";
    return "static inline uint8_t " + p + "_block_read8(GBContext* ctx, uint16_t address, " +
           block +
           ") {\n"
           "    if (!exact) {\n"
           "        if (const uint8_t* byte = quarn_block_plain(ctx, address)) return *byte;\n"
           "        if (address < 0x8000 && !ctx->dma.active && !ctx->dma.start_pending)\n"
           "            return gb_read8(ctx, address);\n"
           "    }\n"
           "    quarn_block_observe(ctx, exact, ticks, count, pc);\n"
           "    return " +
           p +
           "_fast_read8(ctx, address);\n"
           "}\n\n"
           "static inline void " +
           p +
           "_block_write8(GBContext* ctx, uint16_t address, "
           "uint8_t value, " +
           block +
           ") {\n"
           "    if (uint8_t* byte = exact ? nullptr : quarn_block_plain(ctx, address)) {\n"
           "        *byte = value;\n"
           "        return;\n"
           "    }\n"
           "    quarn_block_observe(ctx, exact, ticks, count, pc);\n"
           "    " +
           p +
           "_fast_write8(ctx, address, value);\n"
           "}\n";
}

// Packing turns any nonzero flag into one bit and leaves the low four bits clear: Z and C set give
// 0x90. The timed read spends lead + 1 ticks in all, with the bus sampled before the last one.
const char* const OTHER_HELPERS =
    "static inline void gb_pack_flags(GBContext* ctx) {\n"
    "    ctx->f = uint8_t((ctx->f_z != 0) << 7 | (ctx->f_n != 0) << 6 | (ctx->f_h != 0) << 5 |\n"
    "                     (ctx->f_c != 0) << 4);\n"
    "}\n\n"
    "static inline uint8_t quarn_timed_bus_read8(GBContext* ctx, uint16_t address, uint8_t lead) "
    "{\n"
    "    gb_tick(ctx, lead);\n"
    "    const uint8_t value = gb_read8(ctx, address);\n"
    "    gb_tick(ctx, 1);\n"
    "    return value;\n"
    "}\n";

// ROM code that enters the high-RAM routine runs it only while high RAM still holds its bytes,
// compared the way the top dispatcher compares them.
std::string hram_check(const Program& p) {
    const std::vector<uint8_t>& image = p.hram_image;
    const std::string& prefix = p.description.prefix;
    // Needs a non-empty image, since C++ has no zero-length arrays; emit_helper_header calls this
    // only then.
    std::string out = "static inline bool " + prefix + "_hram_routine_intact(GBContext* ctx) {\n";
    out += "    static const uint8_t image[" + std::to_string(image.size()) + "] = {" +
           byte_list(image.data(), image.size(), 32) + "};\n";
    out += "    for (unsigned i = 0; i < sizeof image; ++i) {\n"
           "        const uint16_t address = uint16_t(0xFF80 + i);\n"
           "        const uint8_t byte = ctx->dma.active ? gb_read8(ctx, address) : ctx->hram[i];\n"
           "        if (byte != image[i]) return false;\n"
           "    }\n"
           "    return true;\n"
           "}\n";
    return out;
}

std::string config_source(const Program& p) {
    // The ROM must reach at least 0x144 bytes. A flag of 0x80 gives supported 1 and only 0, 0xC0
    // gives 1 and 1, and 0x00 gives 0 and 0.
    const uint8_t cgb_flag = p.rom[0x143];
    std::string out = "constexpr GBConfig DEFAULT_CONFIG = [] {\n    GBConfig c{};\n";
    out += "    c.cgb_supported = " + std::to_string((cgb_flag & 0x80) ? 1 : 0) + ";\n";
    out += "    c.cgb_only = " + std::to_string(cgb_flag == 0xC0 ? 1 : 0) + ";\n";
    out += "    c.audio_enabled = 1;\n    c.serial_enabled = 1;\n    c.reserved_word = 100;\n";
    return out + "    return c;\n}();\n";
}

} // namespace

std::string emit_helper_header(const Program& p) {
    const std::string& prefix = p.description.prefix;
    std::string out = generated_banner("Inline helpers of the translated routines.");
    out += "// Every unit keeps its own copies, so constant addresses fold into each access.\n";
    out += "#pragma once\n\n#include \"gb.h\"\n#include \"timed_fast.h\"\n\nnamespace " + prefix +
           " {\n\n";
    // The fast helpers come before the block helpers that call them, as C++ needs a declaration
    // before use.
    out += std::string(OTHER_HELPERS) + "\n" + fast_read(prefix) + "\n" + fast_write(prefix) +
           "\n" + block_access(prefix);
    if (!p.hram_image.empty()) out += "\n" + hram_check(p);
    return out + "\n} // namespace " + prefix + "\n";
}

std::string emit_public_header(const Program& p, const EntryTable& entries) {
    const std::string& prefix = p.description.prefix;
    std::string out = generated_banner("The per-game material of " + p.description.display_name);
    out += "#pragma once\n\n#include <cstdint>\n\n#include \"gb.h\"\n\n";
    // A const object at namespace scope is private to its unit unless an earlier declaration says
    // extern, so the units that define these must see the declarations first.
    out += "extern const uint8_t " + prefix + "_rom_data[];\n";
    out += "extern const uint64_t " + prefix + "_rom_size;\n";
    out += "extern const char " + prefix + "_rom_sha256[65]; // lower-case hexadecimal\n";
    out += "extern const char " + prefix + "_save_id[];\n";
    out += "extern const char " + prefix + "_display_name[];\n";
    out += "extern const GBGameDispatch " + prefix + "_game_dispatch;\n\n";
    out += "const GBConfig* " + prefix + "_default_config();\n";
    out += "void " + prefix + "_init(GBContext* ctx);\n\n";
    // The same page test selects the emitted dispatchers and the table's pointers, so the
    // declarations agree with both when given the same entries.
    const std::vector<bool> present = pages_with_dispatchers(entries);
    for (unsigned page = 0; page < 256; ++page)
        if (present[page])
            out += "void " + page_dispatcher_name(prefix, page) +
                   "(GBContext* ctx, uint16_t address, uint16_t bank);\n";
    return out;
}

std::string emit_game_source(const Program& p) {
    const Description& d = p.description;
    std::string out = generated_banner("Default configuration and start-up.");
    out += "#include \"game_material.h\"\n\n";
    out += "const char " + d.prefix + "_save_id[] = " + string_literal(d.save_id) + ";\n";
    out += "const char " + d.prefix + "_display_name[] = " + string_literal(d.display_name) +
           ";\n\nnamespace {\n\n" + config_source(p) + "\n} // namespace\n\n";
    // The pointer refers to a constant that lives as long as the program, so the caller must not
    // free it.
    out +=
        "const GBConfig* " + d.prefix + "_default_config() {\n    return &DEFAULT_CONFIG;\n}\n\n";
    out += "void " + d.prefix + "_init(GBContext* ctx) {\n";
    out += "    if (!ctx) return;\n";
    // The type byte is stored after the load and before the reset, so the reset already runs with
    // it in place.
    out += "    gb_context_load_rom(ctx, " + d.prefix + "_rom_data, " + d.prefix + "_rom_size);\n";
    out += "    ctx->mbc_type = " + d.prefix + "_rom_data[0x147];\n";
    out += "    gb_context_reset(ctx, true);\n}\n";
    return out;
}

std::string emit_rom_image(const Program& p) {
    const std::string& prefix = p.description.prefix;
    // Room for 64 hexadecimal digits and the terminating zero.
    char digest[65];
    quarn_sha256_hex(p.rom.data(), p.rom.size(), digest);
    std::string out = generated_banner("The built-in cartridge image.");
    out += "#include \"game_material.h\"\n\n";
    out += "alignas(64) const uint8_t " + prefix + "_rom_data[] = {\n";
    out += byte_list(p.rom.data(), p.rom.size(), 32) + "};\n\n";
    // Here the array is complete and its elements are single bytes, so sizeof gives the ROM size.
    // Units that see only the unsized extern declaration cannot use sizeof and need this constant.
    out += "const uint64_t " + prefix + "_rom_size = sizeof " + prefix + "_rom_data;\n";
    out += "const char " + prefix + "_rom_sha256[65] = \"" + digest + "\";\n";
    return out;
}
