#!/usr/bin/env bash
# The settings menu and the overlay driven with xdotool: F10 (toggle_menu) opens the menu; M
# (toggle_mute), F7 (next_state_slot) and F5 (save_state) mute, choose slot 2 and save it while
# the menu is open; F10 closes it and F1 (toggle_overlay) shows the overlay; the menu's Quit
# button ends the run with exit code 0. The preferences file and the slot file are checked
# afterwards, and the slot loads in a headless run. Screenshots in WORK: menu_audio.ppm,
# menu_savestates.ppm, overlay.ppm, menu_again.ppm.
source "$(dirname "$0")/session.sh"
fresh_work
PREFS=$WORK/xdg/palewick/runtime/runtime_prefs.ini
SLOT=$WORK/save/Pimlo_s_Wendlemoor_2.state2

start_program --limit-frames 3600 --screenshot-prefix frame --dump-frames 60,100
retry 20 frame_reached 120 || fail "frame 120 was not reached"
GAME=(frame_00060.ppm frame_00100.ppm)
window_geometry

# game_share NAME MIN MAX [X Y W H]: a screenshot in which MIN..MAX percent of the rectangle
# (the window by default) has the colours of the title screen.
game_share() {
    screenshot "$1"
    "$PPM_CHECK" colours "$1.ppm" "${4:-$X}" "${5:-$Y}" "${6:-$WIDTH}" "${7:-$HEIGHT}" "$2" "$3" \
        "${GAME[@]}"
}
menu_open() { game_share "${1:-menu}" 0 5; }
menu_closed() { game_share game 95 100; }
# The overlay's corner holds text on a dimmed game; the rest of the window is the game.
overlay_shown() {
    game_share overlay 0 40 $((X + 14)) $((Y + 14)) 80 20 &&
        "$PPM_CHECK" colours overlay.ppm $((X + 400)) $((Y + 300)) 400 420 95 100 "${GAME[@]}"
}
prefs_has() { grep -qsx "$1" "$PREFS"; }

retry 5 menu_closed || fail "the game does not fill the window"
press F10
retry 5 menu_open || fail "F10 did not open the menu"

! prefs_has audio.muted=1 || fail "muted before M was pressed"
press m
retry 5 prefs_has audio.muted=1 || fail "M did not save audio.muted=1"
press F7
retry 5 prefs_has savestate.slot=1 || fail "F7 did not save savestate.slot=1"
press F5
retry 5 test -s "$SLOT" || fail "F5 did not write $SLOT"
# The mouse wheel scrolls the menu down to the audio and savestate sections, for the screenshots.
xdotool mousemove --window "$WINDOW" 400 400
for shot in menu_audio menu_savestates; do
    xdotool click --repeat 6 --delay 30 5
    sleep 0.2
    menu_open $shot || fail "the menu closed"
done

press F10
retry 5 menu_closed || fail "F10 did not close the menu"
press F1
retry 5 overlay_shown || fail "F1 did not show the overlay"

press F10
retry 5 menu_open menu_again || fail "F10 did not open the menu again"
# The Quit button, the right one of the bottom row: in an 800 x 720 window (UI scale 1.0) it spans
# x 405..781 and y 595..627, below the scrolling region that leaves room for three rows.
xdotool mousemove --window "$WINDOW" 593 611
sleep 0.2
xdotool mousedown 1
sleep 0.15
xdotool mouseup 1
retry 10 ended "$PROGRAM_PID" || fail "clicking Quit did not end the run (see menu_again.ppm)"
expect_exit 0

[ "$(wc -l <"$PREFS")" -eq 78 ] || fail "runtime_prefs.ini does not hold 78 lines"
prefs_has audio.muted=1 || fail "audio.muted=1 was not kept"
prefs_has savestate.slot=1 || fail "savestate.slot=1 was not kept"
run_program load.log --headless --limit-frames 5 --load-state-file "$SLOT" ||
    fail "the slot saved with F5 does not load: $(cat "$WORK/load.log")"
echo "screenshots in $WORK: menu_audio.ppm menu_savestates.ppm overlay.ppm menu_again.ppm"
