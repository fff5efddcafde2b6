// Writes the probe image that the translation tests translate: a 64 KiB MBC1 cartridge whose
// code exercises each kind of instruction, transfer and dispatcher case at known addresses.
// Usage: make_probe_rom OUTPUT
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

namespace {

struct Image {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0xFF);
    uint32_t offset = 0;
    uint16_t address = 0;

    void org(uint16_t bank, uint16_t at) {
        address = at;
        offset = bank * 0x4000u + (at & 0x3FFF);
    }
    void put(std::initializer_list<int> bytes) {
        for (int b : bytes) {
            rom[offset++] = uint8_t(b);
            ++address;
        }
    }
    // A relative jump (JR or JR cc) back to `target`.
    void jr(int opcode, uint16_t target) { put({opcode, int(int8_t(target - (address + 2)))}); }
    void jp(int opcode, uint16_t target) { put({opcode, target & 0xFF, target >> 8}); }
};

void header(Image& m) {
    m.org(0, 0x0008);
    m.put({0xC9}); // RST 08: RET
    m.org(0, 0x0040);
    m.put({0xD9}); // VBlank: RETI
    m.org(0, 0x0100);
    m.put({0x00, 0xC3, 0x50, 0x01}); // NOP; JP 0150
    for (uint32_t i = 0x104; i < 0x150; ++i)
        m.rom[i] = 0;
    m.rom[0x147] = 0x01; // MBC1
    m.rom[0x148] = 0x01; // 64 KiB
}

// 0150: copies the OAM-DMA routine to FF80, then runs a bit of every instruction class and
// transfer kind, and halts at 02F0 with interrupts off.
void main_program(Image& m) {
    m.org(0, 0x0150);
    m.put({0x31, 0xFE, 0xDF, 0x21, 0x80, 0x02, 0x11, 0x80, 0xFF, 0x06, 0x0A});
    const uint16_t copy = m.address;
    m.put({0x2A, 0x12, 0x13, 0x05}); // LD A,(HL+); LD (DE),A; INC DE; DEC B
    m.jr(0x20, copy);
    m.put({0x21, 0x00, 0xC0, 0x06, 0x10, 0x3E, 0x5A});
    const uint16_t fill = m.address;
    m.put({0x22, 0x3C, 0x05}); // LD (HL+),A; INC A; DEC B
    m.jr(0x20, fill);
    m.put({0xCD, 0x00, 0x02, 0x21, 0x00, 0xC0});       // CALL 0200; LD HL,C000
    m.put({0x86, 0xCB, 0x7E, 0xCB, 0x16, 0x34, 0x35}); // ADD A,(HL); BIT 7,(HL); RL (HL); INC, DEC
    m.put({0xCB, 0xDE, 0x36, 0x77});                   // SET 3,(HL); LD (HL),77
    m.put({0xF5, 0xC1, 0xC5, 0xF1});                   // PUSH AF; POP BC; PUSH BC; POP AF
    m.put({0xE0, 0x90, 0xF0, 0x90, 0x0E, 0x91, 0xE2, 0xF2}); // LDH both ways, LD (C),A and back
    m.put({0xEA, 0x00, 0xD0, 0xFA, 0x00, 0xD0});             // LD (D000),A; LD A,(D000)
    m.put({0x08, 0x10, 0xC1, 0xE8, 0xFE, 0xF8, 0x02, 0xF9}); // LD (C110),SP; ADD SP; LD HL,SP+2
    m.put({0x09, 0x03, 0x1B, 0x27, 0x2F, 0x37, 0x3F, 0x07, 0x1F});
    m.put({0xCB, 0x37, 0xCB, 0x38, 0xCB, 0x81, 0x57, 0xAA}); // SWAP A; SRL B; RES 0,C; LD D,A
    m.put({0xF6, 0x03, 0xFE, 0x03, 0xD6, 0x01, 0x9B, 0xCE, 0x05, 0xE6, 0x0F, 0xFB, 0xF3});
    m.put({0x3E, 0x01, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40}); // bank 1; CALL 4000
    m.put({0x3E, 0x02, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40}); // bank 2; CALL 4000
    m.put({0x3E, 0x01, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x42}); // bank 1; CALL 4200 (to FF80)
    m.put({0xCF, 0x0E, 0x03});                               // RST 08; LD C,3
    const uint16_t loop = m.address;
    m.put({0x0D}); // DEC C
    m.jp(0xC2, loop);
    m.put({0xC4, 0x00, 0x02, 0xCC, 0x00, 0x02}); // CALL NZ,0200 (untaken); CALL Z,0200
    m.put({0x21, 0xF0, 0x02, 0xE9});             // LD HL,02F0; JP (HL)
}

void bank0_routines(Image& m) {
    m.org(0, 0x0200);
    m.put({0x1C, 0xD0, 0x1C, 0xC9}); // INC E; RET NC; INC E; RET
    m.org(0, 0x0280);
    m.put({0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9}); // the OAM-DMA routine
    m.org(0, 0x02F0);
    m.put({0xF3, 0xAF, 0xE0, 0xFF, 0xE0, 0x0F, 0x76, 0x18, 0xFD}); // DI; IE = IF = 0; HALT; JR
    m.org(0, 0x0300);
    m.put({0x04, 0xC9}); // INC B; RET
    m.org(0, 0x0310);
    m.put({0x3E, 0x01, 0x30, 0x01, 0xDD, 0xC9}); // LD A,1; JR NC,+1; (undefined DD); RET
}

void switchable_banks(Image& m) {
    m.org(1, 0x4000);
    m.put({0x04, 0xC3, 0x00, 0x41}); // INC B; JP 4100
    m.org(1, 0x4100);
    m.put({0xC3, 0x00, 0x03}); // JP 0300: chained into the fixed bank
    m.org(1, 0x4200);
    m.put({0xC3, 0x80, 0xFF}); // JP FF80
    m.org(1, 0x4300);
    m.put({0x3E, 0x02, 0xEA, 0x00, 0x20, 0x04, 0xC9}); // maps bank 2 away; INC B; RET
    m.org(1, 0x4310);
    m.put({0x3E, 0x01, 0xEA, 0x00, 0x20, 0x04, 0xC9}); // maps bank 1 again; INC B; RET
    m.org(2, 0x4000);
    m.put({0x05, 0xC9}); // DEC B; RET
    m.org(2, 0x4200);
    m.put({0xC3, 0x81, 0xFF}); // JP FF81, where C0 reads as RET NZ
    m.org(3, 0x4000);
    m.put({0xDD}); // undefined
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_probe_rom OUTPUT\n");
        return 2;
    }
    Image m;
    header(m);
    main_program(m);
    bank0_routines(m);
    switchable_banks(m);
    std::FILE* f = std::fopen(argv[1], "wb");
    const bool ok = f && std::fwrite(m.rom.data(), 1, m.rom.size(), f) == m.rom.size();
    if (!f || std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "make_probe_rom: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
