#!/usr/bin/env bash
# The open menu keeps the game's keys: with the menu opened by Escape, the arrows, Z, X,
# Backspace and Return (the game's d-pad, A, B, Select and Start) move the menu's focus but
# change no joypad byte, so the input recording (--record-input, the live joypad bytes) holds
# none of them. Once Escape has closed the menu, Right reaches the game and is recorded.
source "$(dirname "$0")/session.sh"
fresh_work

start_program --limit-frames 100000 --screenshot-prefix frame --dump-frames 60 \
    --record-input recording.txt
retry 20 frame_reached 120 || fail "frame 120 was not reached"
window_geometry
# The menu covers the window: almost nothing of the title screen's colours is left.
menu_open() {
    screenshot "$1"
    "$PPM_CHECK" colours "$1.ppm" "$X" "$Y" "$WIDTH" "$HEIGHT" 0 5 frame_00060.ppm
}

press Escape
retry 5 menu_open menu || fail "Escape did not open the menu"
for key in Down Up Left Right z x BackSpace Return; do
    press "$key"
done
menu_open menu_after_keys || fail "the menu closed while the keys were pressed"
press Escape
! menu_open menu_closed || fail "Escape did not close the menu"
xdotool keydown Right
sleep 0.4
xdotool keyup Right
sleep 0.2

"$CLOSE_WINDOW" "$WINDOW" || fail "could not ask the window to close"
expect_exit 0
recording=$(cat recording.txt)
echo "recording: $recording"
[[ "$recording" =~ ^c[0-9]+:R:[0-9]+$ ]] ||
    fail "the recording holds more than Right after the menu closed: $recording"
