// The picture processing unit record and its entry points.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

constexpr int GB_SCREEN_WIDTH = 160;
constexpr int GB_SCREEN_HEIGHT = 144;
constexpr int GB_SCREEN_PIXELS = GB_SCREEN_WIDTH * GB_SCREEN_HEIGHT;

// Stored raw in savestates: the layout is a file format (161,520 bytes, little-endian).
struct GBPPU {
    uint8_t lcdc;
    uint8_t stat;
    uint8_t scy;
    uint8_t scx;
    uint8_t ly;
    uint8_t line;
    uint8_t lyc;
    uint8_t dma;
    uint8_t bgp;
    uint8_t obp0;
    uint8_t obp1;
    uint8_t wy;
    uint8_t wx;
    uint8_t bgpi;
    uint8_t obpi;
    uint8_t opri;
    uint8_t line_start_registers[8];
    uint8_t stat_irq_state;
    uint8_t reserved_25[3];
    uint32_t mode;
    uint8_t stat_mode;
    uint8_t stat_irq_mode;
    uint8_t dmg_vblank_oam_pending;
    uint8_t lcd_startup_phase;
    uint32_t mode_cycles;
    uint16_t draw_length;
    uint16_t hblank_length;
    uint16_t pixel_x;
    uint8_t fetch_stall;
    uint8_t object_stall;
    uint8_t line_sprite_count;
    uint8_t line_sprite_oam_index[10];
    uint8_t line_sprite_x[10];
    uint8_t line_sprite_y[10];
    uint8_t sprite_height;
    uint16_t sprite_fetched_mask;
    uint8_t reserved_82[6];
    uint64_t tile_charged_mask;
    uint8_t window_line;
    uint8_t window_triggered;
    uint8_t wy_hit;
    uint8_t window_active;
    uint8_t window_used;
    uint8_t window_x;
    uint8_t framebuffer[GB_SCREEN_PIXELS];
    uint16_t color_framebuffer[GB_SCREEN_PIXELS];
    uint8_t reserved_69222[2];
    uint32_t rgb_framebuffer[GB_SCREEN_PIXELS];
    uint16_t bg_palette_ram[32];
    uint16_t obj_palette_ram[32];
    uint8_t frame_ready;
    uint8_t reserved_161513[7];
};

static_assert(sizeof(GBPPU) == 161520, "GBPPU is a savestate blob of fixed size");
static_assert(offsetof(GBPPU, line_start_registers) == 16);
static_assert(offsetof(GBPPU, stat_irq_state) == 24);
static_assert(offsetof(GBPPU, mode) == 28);
static_assert(offsetof(GBPPU, stat_mode) == 32);
static_assert(offsetof(GBPPU, lcd_startup_phase) == 35);
static_assert(offsetof(GBPPU, mode_cycles) == 36);
static_assert(offsetof(GBPPU, draw_length) == 40);
static_assert(offsetof(GBPPU, hblank_length) == 42);
static_assert(offsetof(GBPPU, pixel_x) == 44);
static_assert(offsetof(GBPPU, line_sprite_count) == 48);
static_assert(offsetof(GBPPU, line_sprite_oam_index) == 49);
static_assert(offsetof(GBPPU, line_sprite_x) == 59);
static_assert(offsetof(GBPPU, line_sprite_y) == 69);
static_assert(offsetof(GBPPU, sprite_height) == 79);
static_assert(offsetof(GBPPU, sprite_fetched_mask) == 80);
static_assert(offsetof(GBPPU, tile_charged_mask) == 88);
static_assert(offsetof(GBPPU, window_line) == 96);
static_assert(offsetof(GBPPU, window_x) == 101);
static_assert(offsetof(GBPPU, framebuffer) == 102);
static_assert(offsetof(GBPPU, color_framebuffer) == 23142);
static_assert(offsetof(GBPPU, rgb_framebuffer) == 69224);
static_assert(offsetof(GBPPU, bg_palette_ram) == 161384);
static_assert(offsetof(GBPPU, obj_palette_ram) == 161448);
static_assert(offsetof(GBPPU, frame_ready) == 161512);

void ppu_init(GBPPU* ppu);
void ppu_reset(GBPPU* ppu, GBContext* ctx);
uint8_t ppu_read_register(GBPPU* ppu, uint16_t address);
void ppu_write_register(GBPPU* ppu, GBContext* ctx, uint16_t address, uint8_t value);
void ppu_clear_frame_ready(GBPPU* ppu);
// The published frame in 32-bit colour, converted on the way if it was not yet.
uint32_t* ppu_get_framebuffer(GBPPU* ppu);
// The published frame's 32-bit colour is made when it is looked at. Whoever reads the record raw
// (savestate, fingerprint, comparison) calls this first; its value as observed does not change.
void ppu_convert_published_frame(const GBPPU* ppu);
// The record was replaced wholesale (savestate load) or is going away: nothing left to convert.
void ppu_forget_published_frame(const GBPPU* ppu);
// Set by a host that reads records only after ppu_convert_published_frame (itself or through
// ppu_get_framebuffer, savestates, fingerprints): while a published frame is unseen, the next
// one is drawn beside the record rather than over it, which saves copying the published one, and
// the record's color_framebuffer is made whole when looked at. Off, it is whole at all times.
extern bool ppu_draw_beside_unseen_frame;
void ppu_tick(GBPPU* ppu, GBContext* ctx, uint32_t dots);
// At most the dots before the unit's next event (a mode or line change, an interrupt request, a
// finished frame, an HBlank transfer): that many minus one can wait for a later catch-up.
uint32_t ppu_quiet_dots(const GBPPU* ppu, const GBContext* ctx);

// Dots the unit may be left behind, if nothing reads or writes it meanwhile: to just before its
// next interrupt request or the end of the frame, at least ppu_quiet_dots.
uint32_t ppu_lazy_dots(const GBPPU* ppu, const GBContext* ctx);

// The unit's dot within its frame (line x 456 + dot of the line), or 70224 when it stands
// somewhere unusual.
uint32_t ppu_frame_dot(const GBPPU* ppu);

// Dots to the end of the unit's current mode, as a HALT waits for it: an HBlank, a VBlank line
// (line 153's first 4 dots on their own), the OAM scan, or the next 4 dots of a transfer.
uint32_t ppu_dots_to_mode_end(const GBPPU* ppu);
