// Cartridge mappers: register writes to 0000-7FFF and the bank each address shows.

#include "mapper.h"

#include "context.h"

namespace {

// Keeps the cartridge's bank registers in the context and turns CPU addresses into offsets in the
// ROM image and cartridge RAM. A write below 0x8000 goes to one handler, chosen from the cartridge
// type, which stores the masked register value. Handlers that change ROM selection then refresh
// the cached rom_bank. ROM lookups for the MBC families work from the stored registers and not
// from that cache; only the generic family reads rom_bank back. Wrapping to the real image or RAM
// size happens at lookup, so registers may hold banks that do not exist.
enum MapperFamily : uint8_t {
    FAMILY_MBC1,
    FAMILY_MBC2,
    FAMILY_MBC3,
    FAMILY_MBC5,
    FAMILY_NONE,
    FAMILY_GENERIC
};

MapperFamily mapper_family(uint8_t mbc_type) {
    switch (mbc_type) {
    case 0x01:
    case 0x02:
    case 0x03: return FAMILY_MBC1;
    case 0x05:
    case 0x06: return FAMILY_MBC2;
    case 0x0F:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13: return FAMILY_MBC3;
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E: return FAMILY_MBC5;
    case 0x00:
    case 0x08:
    case 0x09: return FAMILY_NONE;
    default: return FAMILY_GENERIC;
    }
}

// With upper 2 and low 5 the result is 0x45, or 0x25 on a multicart, where the upper bits start
// one place lower. In mode 1 the area below 0x4000 shows the upper bits alone, here 0x40 or 0x20.
uint32_t mbc1_bank(const GBContext* ctx, uint16_t address) {
    uint32_t upper = uint32_t(ctx->rom_bank_upper & 3) << (ctx->mbc1_multicart ? 4 : 5);
    if (address < 0x4000) return ctx->mbc_mode == 1 ? upper : 0;
    uint32_t low = ctx->rom_bank_low & (ctx->mbc1_multicart ? 0x0F : 0x1F);
    // The zero test sees five bits even on a multicart, where 0x10 therefore selects low 0.
    if ((ctx->rom_bank_low & 0x1F) == 0) low = 1;
    return upper | low;
}

// The bank before the wrap to the image's bank count.
uint32_t unwrapped_bank(const GBContext* ctx, uint16_t address, bool several_banks) {
    MapperFamily family = mapper_family(ctx->mbc_type);
    if (family == FAMILY_MBC1) return mbc1_bank(ctx, address);
    if (address < 0x4000) return 0;
    switch (family) {
    case FAMILY_MBC2: {
        uint32_t bank = ctx->rom_bank_low & 0x0F;
        return bank ? bank : 1;
    }
    case FAMILY_MBC3: {
        uint32_t bank = ctx->rom_bank_low & 0x7F;
        return bank ? bank : 1;
    }
    // Nine bits with no replacement of zero, so bank 0 can appear at 0x4000 too.
    case FAMILY_MBC5: return uint32_t(ctx->rom_bank_upper & 1) << 8 | ctx->rom_bank_low;
    case FAMILY_NONE: return several_banks ? 1 : 0;
    default: return ctx->rom_bank;
    }
}

void write_ram_enable(GBContext* ctx, uint8_t value) {
    // Only the low four bits count: 0x0A and 0x1A both enable RAM, and every other low nibble
    // disables it.
    ctx->ram_enabled = (value & 0x0F) == 0x0A;
}

void recompute_bank(GBContext* ctx) {
    ctx->rom_bank = gb_resolve_rom_bank(ctx, 0x4000);
}

void mbc1_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (address < 0x2000) {
        write_ram_enable(ctx, value);
    } else if (address < 0x4000) {
        ctx->rom_bank_low = value & 0x1F;
    } else if (address < 0x6000) {
        ctx->rom_bank_upper = value & 3;
        if (ctx->mbc_mode == 1) ctx->ram_bank = value & 3;
    } else {
        ctx->mbc_mode = value & 1;
        // Taking the RAM bank from the stored upper bits lets the two registers be written in
        // either order: upper 2 written in mode 0 becomes RAM bank 2 once mode 1 is set.
        ctx->ram_bank = ctx->mbc_mode == 1 ? ctx->rom_bank_upper : 0;
    }
    recompute_bank(ctx);
}

// The whole 0000-3FFF range decodes on address bit 8.
void mbc2_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (address >= 0x4000) return;
    if (!(address & 0x0100)) {
        write_ram_enable(ctx, value);
        return;
    }
    ctx->rom_bank_low = value & 0x0F;
    recompute_bank(ctx);
}

// Only the sequence 0 then 1 copies the live clock into the latched registers.
void mbc3_latch(GBContext* ctx, uint8_t value) {
    GBRtc& rtc = ctx->rtc;
    if (rtc.latch_state == 0 && value == 0) {
        rtc.latch_state = 1;
        return;
    }
    uint8_t old_state = rtc.latch_state;
    // Cleared before the test, so each copy needs a new 0: the writes 0, 1, 1 copy once.
    rtc.latch_state = 0;
    if (old_state != 1 || value != 1) return;
    rtc.latched_s = rtc.s;
    rtc.latched_m = rtc.m;
    rtc.latched_h = rtc.h;
    rtc.latched_dl = rtc.dl;
    rtc.latched_dh = rtc.dh;
}

void mbc3_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (address < 0x2000) {
        write_ram_enable(ctx, value);
    } else if (address < 0x4000) {
        ctx->rom_bank_low = value & 0x7F;
        recompute_bank(ctx);
    } else if (address < 0x6000) {
        // Values outside both ranges are ignored and leave the earlier selection in place.
        if (value <= 3) {
            ctx->rtc_mode = 0;
            ctx->ram_bank = value;
        } else if (value >= 0x08 && value <= 0x0C) {
            ctx->rtc_mode = 1;
            ctx->rtc_reg = value;
        }
    } else {
        mbc3_latch(ctx, value);
    }
}

void mbc5_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (address < 0x2000) {
        write_ram_enable(ctx, value);
    } else if (address < 0x4000) {
        if (address < 0x3000)
            ctx->rom_bank_low = value;
        else
            ctx->rom_bank_upper = value & 1;
        // Each half of the bank number takes effect at once, combined with the other half as it
        // stands.
        recompute_bank(ctx);
    } else if (address < 0x6000) {
        ctx->ram_bank = value & 0x0F;
    }
}

// No mapper and unknown mappers: only a bank number kept for display and the generic lookup.
void plain_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (address < 0x2000 || address >= 0x4000) return;
    ctx->rom_bank_low = value & 0x1F;
    // Set directly, because the generic lookup returns rom_bank itself and recomputing would only
    // read the old value back.
    ctx->rom_bank = ctx->rom_bank_low > 1 ? ctx->rom_bank_low : 1;
}

} // namespace

uint16_t gb_resolve_rom_bank(GBContext* ctx, uint16_t address) {
    if (!ctx || address >= 0x8000) return 0;
    // Counts whole 16 KiB banks; a partial one at the end is left out.
    uint64_t banks = ctx->rom_image_size >> 14;
    if (banks == 0) return 0;
    uint32_t bank = unwrapped_bank(ctx, address, banks >= 2);
    // Bank 37 of a 32-bank image shows bank 5.
    return uint16_t(bank < banks ? bank : bank % banks);
}

bool gb_resolve_rom_offset(GBContext* ctx, uint16_t address, uint64_t* offset) {
    if (!ctx || address >= 0x8000) return false;
    uint64_t result = uint64_t(gb_resolve_rom_bank(ctx, address)) << 14 | (address & 0x3FFF);
    // Can fail only for an image shorter than one bank, since a wrapped bank otherwise lies wholly
    // inside it.
    if (result >= ctx->rom_image_size) return false;
    if (offset) *offset = result;
    return true;
}

bool gb_resolve_eram_offset(const GBContext* ctx, uint16_t address, uint64_t* offset) {
    if (!ctx->eram || ctx->eram_size == 0) return false;
    // Bank 5 with 32 KiB of RAM starts at 0xA000, which wraps to 0x2000, the start of bank 1.
    const uint64_t at = uint64_t(ctx->ram_bank) * 0x2000 + (address & 0x1FFFu);
    *offset = at < ctx->eram_size ? at : at % ctx->eram_size;
    return true;
}

void gb_mapper_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx || address >= 0x8000) return;
    switch (mapper_family(ctx->mbc_type)) {
    case FAMILY_MBC1: mbc1_write(ctx, address, value); break;
    case FAMILY_MBC2: mbc2_write(ctx, address, value); break;
    case FAMILY_MBC3: mbc3_write(ctx, address, value); break;
    case FAMILY_MBC5: mbc5_write(ctx, address, value); break;
    default: plain_write(ctx, address, value); break;
    }
}
