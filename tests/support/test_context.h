// Shared fixtures: cartridge images, owned contexts and an observable process exit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gb.h"

struct ContextDeleter {
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// An image of `banks` 16 KiB banks whose every byte outside the header holds its bank number
// (low byte), with the given header type and RAM size bytes.
std::vector<uint8_t> make_bank_stamped_image(size_t banks, uint8_t cartridge_type,
                                             uint8_t ram_code = 0);

// A DMG (or the given model) context with `image` loaded and fully reset.
ContextPtr make_context(const std::vector<uint8_t>& image, uint32_t model = 0,
                        uint8_t compatibility = 0);

// A context for a 32 KiB image without a mapper whose code starts at 0x0100 with `program`.
ContextPtr make_program_context(const std::vector<uint8_t>& program, uint32_t model = 0);

// Thrown by the test exit function in place of ending the process.
struct ProcessExit {
    int code;
};

// Replaces the process exit with one that throws ProcessExit, for the fixture's lifetime.
class ExitTrap {
  public:
    ExitTrap();
    ~ExitTrap();
    ExitTrap(const ExitTrap&) = delete;
    ExitTrap& operator=(const ExitTrap&) = delete;

  private:
    void (*saved_)(int);
};

extern const uint8_t kCartridgeLogo[48];
