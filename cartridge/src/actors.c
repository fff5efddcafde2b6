// The creatures of the moor. By day the bogglers hop about their pools and the moths rest out of
// sight; by night the bogglers doze (harmless) and the gloam-moths fly figure-eights.
#pragma codeseg CODE_1
#pragma constseg CODE_1
#include "hw.h"
#include "actors.h"
#include "clock.h"
#include "game.h"
#include "map.h"
#include "objects.h"
#include "player.h"
#include "rand.h"
#include "sound.h"
#include "tiles_sprites.h"

#define MAX_ACTORS 28
#define HOP_FRAMES 16

typedef struct {
    uint8_t kind;
    uint8_t near; // within a screen's margin of the view: only these move and show
    uint8_t hopping;
    uint8_t timer; // frog: frames to the next hop or left in this one; sparkle: life
    uint8_t clock; // animation
    uint8_t dir;
    uint16_t x, y;
    uint16_t home_x, home_y;
} Actor;

static Actor actors[MAX_ACTORS];

// sin() over 64 steps, 24 pixels high.
static const int8_t wave[64] = {0,   2,   5,   7,   9,   11,  13,  15,  17,  18,  20,  21,  22,
                                23,  23,  24,  24,  24,  23,  23,  22,  21,  20,  18,  17,  15,
                                13,  11,  9,   7,   5,   2,   0,   -2,  -5,  -7,  -9,  -11, -13,
                                -15, -17, -18, -20, -21, -22, -23, -23, -24, -24, -24, -23, -23,
                                -22, -21, -20, -18, -17, -15, -13, -11, -9,  -7,  -5,  -2};
static const uint8_t hop_arc[HOP_FRAMES] = {2, 4, 6, 7, 8, 9, 9, 10, 10, 9, 9, 8, 7, 6, 4, 2};
static const int8_t dir_dx[4] = {0, 0, -1, 1};
static const int8_t dir_dy[4] = {1, -1, 0, 0};

// Loops walk the table with a pointer: indexing it would multiply by the record size.
void actors_clear(void) {
    Actor* a = actors;
    uint8_t n;
    for (n = MAX_ACTORS; n; n--, a++)
        a->kind = ACTOR_NONE;
}

static Actor* free_actor(void) {
    Actor* a = actors;
    uint8_t n;
    for (n = MAX_ACTORS; n; n--, a++)
        if (a->kind == ACTOR_NONE) return a;
    return 0;
}

void actors_spawn(uint8_t kind, uint16_t x, uint16_t y) {
    Actor* a = free_actor();
    if (!a) return;
    a->kind = kind;
    a->near = 0;
    a->hopping = 0;
    a->x = a->home_x = x;
    a->y = a->home_y = y;
    a->clock = (uint8_t)(x ^ y);
    a->timer = 30 + (rand8() & 63);
    a->dir = rand8() & 3;
}

void actors_burst(uint16_t x, uint16_t y) {
    uint8_t d;
    for (d = 0; d < 4; d++) {
        Actor* a = free_actor();
        if (!a) return;
        a->kind = ACTOR_SPARKLE;
        a->near = 1;
        a->x = x + 4;
        a->y = y;
        a->dir = d;
        a->timer = 24;
        a->clock = d * 3;
    }
}

static uint8_t night(void) {
    return outing.phase == PHASE_NIGHT;
}

static void light_update(Actor* a) {
    a->clock++;
    if (player.pose == POSE_WALK && player_touches(a->x, a->y)) {
        actors_burst(a->x, a->y);
        a->kind = ACTOR_NONE;
        game_light_gathered();
    }
}

// A hop only starts towards open ground within two cells of home.
static uint8_t frog_can_hop(Actor* a) {
    uint16_t tx = a->x + dir_dx[a->dir] * 16, ty = a->y + dir_dy[a->dir] * 16;
    uint8_t meta = map_meta_at(tx + 8, ty + 8);
    if (map_meta_solid(meta)) return 0;
    return (tx > a->home_x ? tx - a->home_x : a->home_x - tx) <= 32 &&
           (ty > a->home_y ? ty - a->home_y : a->home_y - ty) <= 32;
}

static void frog_update(Actor* a) {
    if (night()) return;
    if (a->hopping) {
        a->x += dir_dx[a->dir];
        a->y += dir_dy[a->dir];
        if (--a->timer == 0) {
            a->hopping = 0;
            a->timer = 40 + (rand8() & 63);
        }
        return;
    }
    if (--a->timer) return;
    a->dir = rand8() & 3;
    if (frog_can_hop(a)) {
        a->hopping = 1;
        a->timer = HOP_FRAMES;
        if (a->x - cam_x < VIEW_W && a->y - cam_y < VIEW_H) sfx_play(SFX_HOP);
    } else
        a->timer = 20 + (rand8() & 31);
}

static void moth_update(Actor* a) {
    if (!night()) return;
    a->clock++;
    a->x = a->home_x + wave[(a->clock >> 1) & 63];
    a->y = a->home_y + wave[a->clock & 63] / 2;
}

static void sparkle_update(Actor* a) {
    a->x += dir_dx[a->dir] * 2;
    a->y += dir_dy[a->dir] * 2;
    a->clock++;
    if (--a->timer == 0) a->kind = ACTOR_NONE;
}

static uint8_t harmful(const Actor* a) {
    return (a->kind == ACTOR_FROG && !night()) || (a->kind == ACTOR_MOTH && night());
}

static void check_contact(Actor* a) {
    if (!harmful(a) || player.hurt || player.pose != POSE_WALK) return;
    if (!player_touches(a->x, a->y)) return;
    player_knock_back(a->x, a->y);
    if (outing.hearts) outing.hearts--;
    sfx_play(SFX_HURT);
    game_message(MSG_OUCH);
}

// Creatures far from the view hold still until Pimlo comes near.
static uint8_t near_view(const Actor* a) {
    return (uint16_t)(a->x - cam_x + 48) < VIEW_W + 96 &&
           (uint16_t)(a->y - cam_y + 48) < VIEW_H + 96;
}

// Each frame a quarter of the creatures look whether they are near the view; the margin is wide
// enough that none can come into sight in between.
void actors_update(void) {
    static uint8_t turn;
    Actor* a = actors;
    uint8_t n;
    turn++;
    for (n = MAX_ACTORS; n; n--, a++) {
        if (a->kind == ACTOR_NONE) continue;
        if (((n ^ turn) & 3) == 0) a->near = near_view(a);
        if (!a->near) continue;
        switch (a->kind) {
        case ACTOR_LIGHT: light_update(a); break;
        case ACTOR_FROG: frog_update(a); break;
        case ACTOR_MOTH: moth_update(a); break;
        case ACTOR_SPARKLE: sparkle_update(a); break;
        default: continue;
        }
        check_contact(a);
    }
}

static void frog_draw(const Actor* a) {
    uint8_t flags = a->dir == DIR_LEFT ? OBJ_FLIP_X : 0;
    if (a->hopping)
        objects_put16(a->x, a->y - hop_arc[HOP_FRAMES - a->timer], TILE_FROG_JUMP, flags);
    else
        objects_put16(a->x, a->y, TILE_FROG_SIT, flags);
}

static void light_draw(const Actor* a) {
    uint8_t bob = (uint8_t)(wave[(a->clock << 1) & 63] + 24) >> 4;
    uint8_t tile = (a->clock >> 4) & 1 ? TILE_LIGHT_B : TILE_LIGHT_A;
    objects_put_mirrored(a->x, a->y - bob, tile, OBJ_PAL1);
}

static void actor_draw(const Actor* a) {
    switch (a->kind) {
    case ACTOR_LIGHT: light_draw(a); break;
    case ACTOR_FROG: frog_draw(a); break;
    case ACTOR_MOTH:
        if (night()) objects_put16(a->x, a->y, TILE_MOTH, (a->clock >> 3) & 1 ? OBJ_FLIP_Y : 0);
        break;
    case ACTOR_SPARKLE:
        objects_put8(a->x, a->y, TILE_SPARKLE, (a->clock >> 2) & 1 ? 0 : OBJ_PAL1); // twinkle
        break;
    }
}

void actors_draw(void) {
    const Actor* a = actors;
    uint8_t n;
    for (n = MAX_ACTORS; n; n--, a++)
        if (a->kind != ACTOR_NONE && a->near) actor_draw(a);
}
