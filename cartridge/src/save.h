// Battery RAM: the player's record, kept with a checksum in RAM bank 0 at A000.
#pragma once
#include <stdint.h>

#define SAVE_NO_TIME 0xFFFF

typedef struct {
    uint8_t magic[4];      // "PWM2"
    uint8_t version;       // SAVE_VERSION
    uint8_t wins;          // outings that lit the beacon
    uint16_t best_seconds; // fastest win, SAVE_NO_TIME before the first
    uint8_t best_lights;   // most lights gathered in one outing
    uint8_t outings;       // outings started (stops at 255)
    uint16_t total_lights; // lights gathered over all outings
    uint8_t reserved[2];
    uint16_t checksum; // Fletcher-16 of the 14 bytes above
} SaveRecord;

#define SAVE_VERSION 1
#define SAVE_SIZE 16

// What the last load found: a good record, blank memory (first start) or a damaged record.
#define SAVE_OK 0
#define SAVE_FRESH 1
#define SAVE_REPAIRED 2

extern SaveRecord save_data;
extern uint8_t save_status;

// In the save bank, for the self-test: the checksum, and the load and store of one RAM bank.
uint16_t save_checksum(const uint8_t* bytes, uint8_t n);
uint8_t save_read_bank(uint8_t ram_bank, SaveRecord* out);
void save_write_bank(uint8_t ram_bank, SaveRecord* record);
void save_reset_record(SaveRecord* record);
