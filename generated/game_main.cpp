// The program's entry: the game's material handed to the driver. PALEWICK_GAME_PREFIX is the
// prefix of the game's description, which names every per-game symbol.
#include <SDL2/SDL_main.h>

#include "driver.h"
#include "game_material.h"

#define PALEWICK_JOIN2(a, b) a##b
#define PALEWICK_JOIN(a, b) PALEWICK_JOIN2(a, b)
#define GAME(name) PALEWICK_JOIN(PALEWICK_GAME_PREFIX, name)

int GAME(_main)(int argc, char** argv) {
    static const GBGameMaterial game = {
        GAME(_default_config), GAME(_init),         GAME(_rom_data), GAME(_rom_size),
        GAME(_rom_sha256),     GAME(_display_name), GAME(_save_id),
    };
    return quarn_driver_main(argc, argv, &game);
}

// SDL does not rename main on Linux; the entry goes through SDL_main as on every platform.
int SDL_main(int argc, char* argv[]) {
    return GAME(_main)(argc, argv);
}

int main(int argc, char** argv) {
    return SDL_main(argc, argv);
}
