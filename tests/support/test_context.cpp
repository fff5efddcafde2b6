/*
 * Builds cartridge images in memory, turns them into loaded and reset contexts, and swaps the
 * process exit for an exception. make_program_context goes through the other two builders, and a
 * context that cannot be created comes back as a null pointer the test must check.
 */
#include "test_context.h"

#include <cstring>

const uint8_t kCartridgeLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

std::vector<uint8_t> make_bank_stamped_image(size_t banks, uint8_t cartridge_type,
                                             uint8_t ram_code) {
    std::vector<uint8_t> image(banks * 0x4000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i / 0x4000);
    // The header ends at 0x14F, so an image of zero banks stays empty and any other gets one.
    if (image.size() >= 0x150) {
        std::memset(&image[0x100], 0, 0x50);
        std::memcpy(&image[0x104], kCartridgeLogo, sizeof(kCartridgeLogo));
        image[0x147] = cartridge_type;
        image[0x149] = ram_code;
    }
    return image;
}

ContextPtr make_context(const std::vector<uint8_t>& image, uint32_t model, uint8_t compatibility) {
    GBConfig config{};
    config.model = model;
    config.cgb_compatibility_mode = compatibility;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    ContextPtr ctx(gb_context_create(&config));
    if (ctx) {
        gb_context_load_rom(ctx.get(), image.data(), image.size());
        gb_context_reset(ctx.get(), true);
    }
    return ctx;
}

// Zeroes the stamps and the header, so the space around the program reads as NOPs. The program
// must fit in the 0x7F00 bytes from 0x0100 to the end.
ContextPtr make_program_context(const std::vector<uint8_t>& program, uint32_t model) {
    std::vector<uint8_t> image = make_bank_stamped_image(2, 0x00);
    std::memset(image.data(), 0, image.size());
    if (!program.empty()) std::memcpy(&image[0x100], program.data(), program.size());
    return make_context(image, model);
}

namespace {
[[noreturn]] void throw_exit(int code) {
    throw ProcessExit{code};
}
} // namespace

// Saves the current handler rather than a fixed one, so nested traps unwind in reverse order.
ExitTrap::ExitTrap() : saved_(quarn_exit_process) {
    quarn_exit_process = throw_exit;
}
ExitTrap::~ExitTrap() {
    quarn_exit_process = saved_;
}
