// One outing: gather the eight wendle-lights, then light the beacon in the stone circle.
#pragma codeseg CODE_1
#pragma constseg CODE_1
#include "hw.h"
#include "actors.h"
#include "banks.h"
#include "clock.h"
#include "game.h"
#include "isr.h"
#include "joypad.h"
#include "map.h"
#include "objects.h"
#include "player.h"
#include "sound.h"
#include "wram_regs.h"

// Runs an outing from its set-up to its end. A normal frame takes the clock, the player, the
// actors and then the drawing; the player and actors call back into game_bump and
// game_light_gathered, which change the shared outing record. Once ending is set, frames only
// count down and animate until the outcome is returned. Display settings go into the next_
// variables, not straight to the registers.
#define MESSAGE_FRAMES 150
#define WON_FRAMES 160
#define OVER_FRAMES 130

#define LCDC_PLAY (LCDC_ON | LCDC_WIN_9C00 | LCDC_WIN_ON | LCDC_OBJ_16 | LCDC_OBJ_ON | LCDC_BG_ON)
// The screen has 144 lines, so the bar gets the last 16, two rows of tiles.
#define STATUS_Y 128
#define STATUS_PALETTE 0x1B // inverted: light letters on a dark bar

Outing outing;
// ending is 0 during play and otherwise the GAME_ value to return; ending_timer counts only while
// it is set.
static uint8_t ending, ending_timer;
static uint8_t beacon_x, beacon_y;

// A new message replaces the current one and restarts its time; nothing is queued.
void game_message(uint8_t message) {
    outing.message = message;
    outing.message_timer = MESSAGE_FRAMES;
}

static uint8_t song_for_phase(uint8_t phase) {
    return phase == PHASE_NIGHT ? SONG_NIGHT : SONG_DAY;
}

// Each spawn is three bytes, kind, cell x and cell y, and a kind of 0 ends the list. Creatures
// take pixels (cell 20 is pixel 320) while player_place takes cells. actors_spawn quietly drops
// creatures when its table is full.
static void spawn_all(void) {
    const uint8_t* s;
    actors_clear();
    for (s = spawns; s[0]; s += 3) {
        uint16_t x = (uint16_t)s[1] << 4, y = (uint16_t)s[2] << 4;
        if (s[0] == SPAWN_PLAYER)
            player_place(s[1], s[2]);
        else if (s[0] == SPAWN_LIGHT)
            actors_spawn(ACTOR_LIGHT, x, y);
        else if (s[0] == SPAWN_FROG)
            actors_spawn(ACTOR_FROG, x, y);
        else if (s[0] == SPAWN_MOTH)
            actors_spawn(ACTOR_MOTH, x, y);
    }
}

// Looks for the unlit beacon in a map stored row by row, so it must run after map_load and before
// the beacon is lit.
static void find_beacon(void) {
    uint16_t i;
    for (i = 0; i < sizeof world; i++)
        if (world[i] == META_BEACON) {
            beacon_x = i % MOOR_W;
            beacon_y = i / MOOR_W;
        }
}

static void apply_display(void) {
    // The background map is 256 pixels wide and wraps, so the low byte is enough: cam_x 300
    // scrolls to 44.
    next_scx = (uint8_t)cam_x;
    next_scy = (uint8_t)cam_y;
    next_wx = 7;
    next_wy = STATUS_Y;
    next_bgp = phase_palette(outing.phase);
    next_obp0 = 0xE0;
    next_obp1 = (frame_count >> 3) & 1 ? 0x24 : 0x18; // the lights flicker
    next_lyc = STATUS_Y - 1;
    status_bgp = STATUS_PALETTE;
    raster_mode = RASTER_SPLIT;
    next_lcdc = LCDC_PLAY;
}

// The camera moves first, so that the scroll values set in apply_display match the place the
// sprites are drawn for.
static void scroll_and_draw(void) {
    map_camera_follow(player.x, player.y);
    map_stream();
    map_animate_water();
    objects_begin();
    player_draw();
    actors_draw();
    objects_end();
    apply_display();
}

// Called with the LCD off: the moor, its creatures, Pimlo and the view.
void game_start_b(void) {
    // Loading comes first: find_beacon searches the loaded map, and spawn_all places the player
    // that the camera then follows.
    map_load();
    find_beacon();
    spawn_all();
    outing.lights = 0;
    outing.hearts = HEARTS_MAX;
    outing.seconds = 0;
    outing.frames = 0;
    // Set directly, so an outing begun at night gets the night song without the message for
    // nightfall.
    outing.phase = clock_phase();
    ending = 0;
    game_message(MSG_WELCOME);
    map_camera_follow(player.x, player.y);
    map_draw_all();
    objects_forget();
    objects_begin();
    player_draw();
    actors_draw();
    objects_end();
    apply_display();
    music_play(song_for_phase(outing.phase));
    sfx_play(SFX_START);
}

// Puts back the window, palette, raster and object settings that enter_pause changed; the outing
// itself was left alone.
void game_resume_b(void) {
    apply_display();
}

// Leaving POSE_WALK also makes the actors ignore the player: no more hurts and no more lights
// gathered.
static void start_ending(uint8_t outcome) {
    ending = outcome;
    if (outcome == GAME_WON) {
        ending_timer = WON_FRAMES;
        player.pose = POSE_CHEER;
        music_play(SONG_WIN);
    } else {
        ending_timer = OVER_FRAMES;
        player.pose = POSE_SLEEP;
        player.hurt = 0;
        music_play(SONG_OVER);
    }
}

void game_light_gathered(void) {
    outing.lights++;
    sfx_play(SFX_LIGHT);
    game_message(outing.lights >= LIGHTS_NEEDED ? MSG_BEACON : MSG_LIGHT);
}

void game_bump(uint8_t mx, uint8_t my) {
    uint8_t meta = world[my * MOOR_W + mx];
    if (meta == META_BERRY_BUSH) {
        if (outing.hearts >= HEARTS_MAX) {
            // The bush keeps its berries for later, as the map is only changed when a heart is
            // gained.
            game_message(MSG_FULL);
            return;
        }
        outing.hearts++;
        map_set_meta(mx, my, META_BUSH);
        sfx_play(SFX_BERRY);
        game_message(MSG_YUM);
    } else if (meta == META_BEACON) {
        if (outing.lights < LIGHTS_NEEDED) {
            sfx_play(SFX_DENIED);
            game_message(MSG_FIND);
            return;
        }
        map_set_meta(mx, my, META_BEACON_LIT);
        sfx_play(SFX_BEACON);
        actors_burst((uint16_t)mx << 4, (uint16_t)my << 4);
        start_ending(GAME_WON);
    }
}

// Seconds on the moor, the message's time, and night falling or lifting.
static void outing_clock(void) {
    uint8_t phase = clock_phase();
    if (++outing.frames == 60) {
        outing.frames = 0;
        // Stops at 5999, which is 99 minutes and 59 seconds.
        if (outing.seconds < 5999) outing.seconds++;
    }
    // The timer is only decremented while it is nonzero, so it cannot wrap round to 255.
    if (outing.message_timer && !--outing.message_timer) outing.message = MSG_NONE;
    if (phase == outing.phase) return;
    // Only crossing the edge of night counts. Day to dusk at 18 changes just the palette; dusk to
    // night at 21 and night to dawn at 5 also change song and message.
    if ((phase == PHASE_NIGHT) != (outing.phase == PHASE_NIGHT)) {
        music_play(song_for_phase(phase));
        game_message(phase == PHASE_NIGHT ? MSG_NIGHT : MSG_MORNING);
    }
    outing.phase = phase;
}

static uint8_t ending_frame(void) {
    // Counts before testing, so 160 gives 159 running frames and then the outcome. On a win,
    // sparkles burst when the timer passes 128, 96, 64 and 32.
    if (--ending_timer == 0) return ending;
    if (ending == GAME_WON && (ending_timer & 31) == 0)
        actors_burst((uint16_t)beacon_x << 4, (uint16_t)beacon_y << 4);
    actors_update();
    scroll_and_draw();
    return GAME_RUNNING;
}

uint8_t game_frame_b(void) {
    if (ending) return ending_frame();
    // Tested before anything moves, so the pausing frame leaves the outing unchanged.
    if (joy_pressed & J_START) return GAME_PAUSE;
    outing_clock();
    player_update(joy_held);
    actors_update();
    // Hearts are lost in actors_update, so the check follows it.
    if (!outing.hearts) start_ending(GAME_OVER);
    scroll_and_draw();
    return GAME_RUNNING;
}

uint8_t probe_game_b(void) {
    return BANK_GAME;
}
