// Battery RAM. A record that fails its magic, version or checksum is replaced by a new one at
// once, and the title screen says so.
#pragma codeseg CODE_23
#pragma constseg CODE_23
#include "hw.h"
#include "banks.h"
#include "save.h"

SaveRecord save_data;
// Keeps the reason for a reset after the new record is written, so the title screen can still
// report it.
uint8_t save_status;

static const uint8_t magic[4] = {'P', 'W', 'M', '2'};

// Both sums stay below 255. For the bytes 97 and 98, a goes 97, 195 and b goes 97, 37 (292 - 255),
// giving 0x25C3.
uint16_t save_checksum(const uint8_t* bytes, uint8_t n) {
    uint16_t a = 0, b = 0;
    while (n--) {
        a = (a + *bytes++) % 255;
        b = (b + a) % 255;
    }
    return (uint16_t)(b << 8 | a);
}

static void sram_open(uint8_t ram_bank) {
    MBC_RAM_ENABLE = 0x0A;
    MBC_RAM_BANK = ram_bank;
}

// Disabling the RAM again keeps stray writes out of the record between accesses.
static void sram_close(void) {
    MBC_RAM_BANK = 0;
    MBC_RAM_ENABLE = 0x00;
}

static uint8_t record_valid(const SaveRecord* r) {
    uint8_t i;
    for (i = 0; i < 4; i++)
        if (r->magic[i] != magic[i]) return 0;
    // The last two bytes are the checksum itself and stay out of the sum. Zeroed RAM would match
    // its own checksum, so the magic test is what rejects it.
    return r->version == SAVE_VERSION &&
           r->checksum == save_checksum((const uint8_t*)r, SAVE_SIZE - 2);
}

static uint8_t record_blank(const SaveRecord* r) {
    const uint8_t* b = (const uint8_t*)r;
    uint8_t i;
    for (i = 1; i < SAVE_SIZE; i++)
        if (b[i] != b[0]) return 0;
    return b[0] == 0x00 || b[0] == 0xFF;
}

// Reads the record of one RAM bank; returns SAVE_OK, SAVE_FRESH or SAVE_REPAIRED.
uint8_t save_read_bank(uint8_t ram_bank, SaveRecord* out) {
    uint8_t* d = (uint8_t*)out;
    uint8_t i;
    sram_open(ram_bank);
    for (i = 0; i < SAVE_SIZE; i++)
        d[i] = SRAM[i];
    sram_close();
    // The copy in out is judged after the RAM is closed. It is filled even when the record is bad,
    // so the caller must check the result before using it.
    if (record_valid(out)) return SAVE_OK;
    return record_blank(out) ? SAVE_FRESH : SAVE_REPAIRED;
}

void save_write_bank(uint8_t ram_bank, SaveRecord* record) {
    const uint8_t* s = (const uint8_t*)record;
    uint8_t i;
    // Updates the caller's record too, so the checksum never has to be set by hand.
    record->checksum = save_checksum(s, SAVE_SIZE - 2);
    sram_open(ram_bank);
    for (i = 0; i < SAVE_SIZE; i++)
        SRAM[i] = s[i];
    sram_close();
}

void save_reset_record(SaveRecord* record) {
    uint8_t* b = (uint8_t*)record;
    uint8_t i;
    for (i = 0; i < SAVE_SIZE; i++)
        b[i] = 0;
    for (i = 0; i < 4; i++)
        record->magic[i] = magic[i];
    record->version = SAVE_VERSION;
    // Zero would count as an unbeatable time.
    record->best_seconds = SAVE_NO_TIME;
}

void save_load_b(void) {
    save_status = save_read_bank(0, &save_data);
    if (save_status == SAVE_OK) return;
    save_reset_record(&save_data);
    save_write_bank(0, &save_data);
}

void save_store_b(void) {
    save_write_bank(0, &save_data);
}

uint8_t probe_save_b(void) {
    return BANK_SAVE;
}
