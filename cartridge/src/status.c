// The status bar in the window layer: hearts, lights, the moor clock, time on the moor and
// messages. It is drawn whole with the LCD off and then kept up to date through the VBlank
// queue, one changed field at a time.
#pragma codeseg CODE_2
#pragma constseg CODE_2
#include "hw.h"
#include "banks.h"
#include "clock.h"
#include "game.h"
#include "save.h"
#include "text.h"
#include "tiles_ui.h"
#include "vram.h"

// Put into the shown_ fields to make them differ from the real values, so that refresh draws
// everything.
#define NOTHING 0xFF

// At most 18 characters each, the width put_line shows: pad cuts off anything beyond that, and
// copy does not check the length against the 20-byte buffer.
static const char* const messages[MSG_COUNT] = {[MSG_NONE] = "",
                                                [MSG_FIND] = "FIND ALL 8 LIGHTS!",
                                                [MSG_BEACON] = "NOW TO THE BEACON!",
                                                [MSG_YUM] = "YUM! BILBERRIES",
                                                [MSG_FULL] = "PIMLO IS FULL",
                                                [MSG_LIGHT] = "A WENDLE-LIGHT!",
                                                [MSG_NIGHT] = "NIGHT FALLS...",
                                                [MSG_MORNING] = "MORNING COMES",
                                                [MSG_OUCH] = "OUCH!",
                                                [MSG_WELCOME] = "GATHER THE LIGHTS"};

// The values last drawn or queued. They change only after a successful put, so a field the queue
// refused still differs and is tried again at the next refresh.
static uint8_t shown_hearts, shown_lights, shown_minutes, shown_phase, shown_message;
static uint16_t shown_seconds;
static uint8_t direct; // LCD off: write the map straight away instead of queueing

// The spaces wipe out what a longer text left on the map. s must hold width + 1 bytes; a longer
// string is cut to width.
static void pad(char* s, uint8_t width) {
    uint8_t n = 0;
    while (s[n])
        n++;
    while (n < width)
        s[n++] = ' ';
    s[width] = 0;
}

// Returns 0 when the queue has no room or is still waiting for the VBlank handler; direct drawing
// cannot fail.
static uint8_t put_text(uint16_t address, const char* s) {
    if (!direct) return text_queue(address, s);
    text_draw(address, s);
    return 1;
}

static uint8_t put_hearts(uint16_t address) {
    char s[HEARTS_MAX + 1];
    uint8_t i;
    for (i = 0; i < HEARTS_MAX; i++)
        s[i] = (char)(i < outing.hearts ? TILE_HEART : TILE_HEART_EMPTY);
    s[HEARTS_MAX] = 0;
    return put_text(address, s);
}

// Both numbers are a single digit, made by adding to '0', so neither may exceed 9.
static uint8_t put_lights(uint16_t address) {
    char s[4] = {'0', '/', '0' + LIGHTS_NEEDED, 0};
    s[0] = (char)('0' + outing.lights);
    return put_text(address, s);
}

// Writes "HH:MM" and its NUL, 6 bytes. The colon replaces the NUL that the first fmt_2d leaves at
// s[2], so it has to come after that call.
static void clock_text(char* s) {
    fmt_2d(s, moor_clock.hours);
    s[2] = ':';
    fmt_2d(s + 3, moor_clock.minutes);
}

static uint8_t put_clock(void) {
    char s[7];
    s[0] = (char)(clock_phase() == PHASE_NIGHT ? TILE_MOON : TILE_SUN);
    clock_text(s + 1);
    return put_text(WIN_AT(13, 0), s);
}

static void copy(char* d, const char* s) {
    while ((*d++ = *s++)) {
    }
}

// Message 0 gives the line to the running time. "TIME " fills 5 characters, so the digits start at
// s + 5.
static uint8_t put_line(void) {
    char s[20];
    if (outing.message)
        copy(s, messages[outing.message]);
    else {
        copy(s, "TIME ");
        fmt_mmss(s + 5, outing.seconds);
    }
    pad(s, 18);
    return put_text(WIN_AT(1, 1), s);
}

static void refresh(void) {
    if (shown_hearts != outing.hearts && put_hearts(WIN_AT(1, 0))) shown_hearts = outing.hearts;
    if (shown_lights != outing.lights && put_lights(WIN_AT(7, 0))) shown_lights = outing.lights;
    // The hours are not compared: going from 08:59 to 09:00 is noticed by the minutes. The phase
    // is, because it picks the sun or moon tile.
    if ((shown_minutes != moor_clock.minutes || shown_phase != clock_phase()) && put_clock()) {
        shown_minutes = moor_clock.minutes;
        shown_phase = clock_phase();
    }
    // Seconds count only while no message is up, so a message is not queued again every second.
    // When it goes, the message number differs and the time returns.
    if (shown_message != outing.message || (!outing.message && shown_seconds != outing.seconds))
        if (put_line()) {
            shown_message = outing.message;
            shown_seconds = outing.seconds;
        }
}

// This only adds records to the queue; they reach the screen after a vq_commit.
void status_update_b(void) {
    refresh();
}

// The pause panel's frame and words; its numbers come with status_pause_panel.
static const char* const panel_text[] = {"      PAUSED      ",
                                         "",
                                         " LIGHTS           ",
                                         " TIME             ",
                                         " HEARTS           ",
                                         "",
                                         " MOOR CLOCK       ",
                                         " DAY              ",
                                         "",
                                         " BEST TIME        ",
                                         " WINS             ",
                                         "",
                                         " START:  WALK ON  ",
                                         " SELECT: GO HOME  "};

// Writes straight to the map, so the LCD must be off. The top edge is window row 2, the 14 texts
// fill rows 3-16 and the bottom edge is row 17. Empty texts draw nothing and rely on the blank
// fill done before.
static void draw_panel(void) {
    uint8_t row, i;
    uint8_t* map = VRAM_WIN_MAP + 2 * 32;
    map[0] = TILE_FRAME_TL;
    for (i = 1; i < 19; i++)
        map[i] = TILE_FRAME_TOP;
    map[19] = TILE_FRAME_TR;
    for (row = 0; row < 14; row++) {
        map += 32;
        map[0] = TILE_FRAME_LEFT;
        map[19] = TILE_FRAME_RIGHT;
        text_draw((uint16_t)(map + 1), panel_text[row]);
    }
    map += 32;
    map[0] = TILE_FRAME_BL;
    for (i = 1; i < 19; i++)
        map[i] = TILE_FRAME_BOTTOM;
    map[19] = TILE_FRAME_BR;
}

void status_draw_all_b(void) {
    vram_fill(VRAM_WIN_MAP, TILE_BLANK, 32 * 18);
    VRAM_WIN_MAP[6] = TILE_LIGHT_ICON;
    draw_panel();
    shown_hearts = shown_lights = shown_minutes = shown_phase = shown_message = NOTHING;
    shown_seconds = 0xFFFF;
    // Direct puts always succeed, so this one refresh draws every field and records it as shown.
    // Clearing the flag afterwards sends later changes through the queue.
    direct = 1;
    refresh();
    direct = 0;
}

// Goes through the queue and ignores the results, so vq_ready must be clear and the seven records
// must fit: at most 56 bytes plus HEARTS_MAX. Each row is the panel_text index plus 3, so "
// LIGHTS" at index 2 gets its number in row 5.
void status_pause_panel_b(void) {
    char s[8];
    put_lights(WIN_AT(12, 5));
    fmt_mmss(s, outing.seconds);
    put_text(WIN_AT(12, 6), s);
    put_hearts(WIN_AT(12, 7));
    clock_text(s);
    put_text(WIN_AT(13, 9), s);
    // days counts from 0, the panel from 1.
    fmt_u16(s, moor_clock.days + 1);
    put_text(WIN_AT(6, 10), s);
    // Tested first because fmt_mmss would print the marker as if it were a time.
    if (save_data.best_seconds == SAVE_NO_TIME)
        put_text(WIN_AT(12, 12), "--:--");
    else {
        fmt_mmss(s, save_data.best_seconds);
        put_text(WIN_AT(12, 12), s);
    }
    fmt_u16(s, save_data.wins);
    put_text(WIN_AT(12, 13), s);
}
