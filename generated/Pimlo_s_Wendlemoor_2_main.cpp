// The program's entry for the built-in game: its material handed to the driver.
#include <SDL2/SDL_main.h>

#include "driver.h"
#include "game_material.h"

int Pimlo_s_Wendlemoor_2_main(int argc, char** argv) {
    static const GBGameMaterial game = {
        Pimlo_s_Wendlemoor_2_default_config, Pimlo_s_Wendlemoor_2_init,
        Pimlo_s_Wendlemoor_2_rom_data,       Pimlo_s_Wendlemoor_2_rom_size,
        Pimlo_s_Wendlemoor_2_rom_sha256,     Pimlo_s_Wendlemoor_2_display_name,
        Pimlo_s_Wendlemoor_2_save_id,
    };
    return quarn_driver_main(argc, argv, &game);
}

// SDL does not rename main on Linux; the entry goes through SDL_main as on every platform.
int SDL_main(int argc, char* argv[]) {
    return Pimlo_s_Wendlemoor_2_main(argc, argv);
}

int main(int argc, char** argv) {
    return SDL_main(argc, argv);
}
