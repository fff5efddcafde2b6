// The Open dialog through which a user may pick a ROM file, and the error box it reports with.
// On Linux the dialog is zenity, started without a shell; it is offered only in windowed runs on
// a display.
#pragma once

#include <cstdint>
#include <string>

constexpr uint64_t QUARN_ROM_MIN_SIZE = 0x150; // up to the end of the cartridge header
constexpr uint64_t QUARN_ROM_MAX_SIZE = 0x2000000;

// The game the caption names, and whether the run is headless (no dialog then).
void quarn_rom_prompt_configure(const char* display_name, bool headless);

// Shows the dialog and returns the chosen file's bytes from malloc (the caller frees them) with
// their count in *out_size, or null with 0: cancelled, no dialog, or an error already reported.
uint8_t* gb_prompt_for_rom(uint64_t* out_size);

// The steps of the prompt, for tests.
bool quarn_rom_prompt_available();
bool quarn_display_available();
// Runs `zenity --file-selection`; false when zenity is missing, fails or is cancelled.
bool quarn_rom_prompt_choose_file(const char* caption, std::string* path);
uint8_t* quarn_read_rom_file(const char* path, uint64_t* out_size);

// An error for the user: on standard error always, and in a message box when a display exists:
// zenity's error box, the same tool as the dialog (so a run can answer it), or SDL's box when
// zenity cannot be started.
void quarn_show_error_message(const char* text);
