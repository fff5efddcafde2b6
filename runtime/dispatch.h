// The top dispatcher's loop. Each game's gb_dispatch runs it with the game's own constants: the
// routine the cartridge copies to high RAM, which of its bytes start translated instructions, and
// the per-page dispatchers of its translated code.
#pragma once

#include <cstdint>

struct GBContext;

using GBPageDispatcher = void (*)(GBContext* ctx, uint16_t address, uint16_t bank);

constexpr int GB_HRAM_IMAGE_MAX = 32;

struct GBGameDispatch {
    uint8_t hram_image_length; // 0: the game has no translated high-RAM routine
    uint8_t hram_image[GB_HRAM_IMAGE_MAX];
    uint32_t hram_entry_mask; // bit i: FF80 + i starts a translated instruction
    uint16_t hram_offset_address[GB_HRAM_IMAGE_MAX];
    GBPageDispatcher pages[256]; // by address page; null: no dispatcher for the page
};

void quarn_run_dispatch(GBContext* ctx, uint16_t pc, const GBGameDispatch* game);

// The null translation: no translated code, every address runs in the interpreter.
extern const GBGameDispatch quarn_null_game_dispatch;
