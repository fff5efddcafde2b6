#!/usr/bin/env bash
# A windowed run checked in screenshots taken from outside the program: the paused game (a still
# picture) fills the 800 x 720 window at five times its size (scale 5, Pixel Perfect, the
# defaults); resized to 500 x 500, the window shows it three times its size, centred between
# black bars. Closing the window ends the run with exit code 0.
source "$(dirname "$0")/session.sh"
fresh_work

# START at frame 120 begins an outing, START at frame 300 pauses it; the pause panel stays still
# until the moor clock's next minute, long after this session.
start_program --limit-frames 3600 --screenshot-prefix frame --dump-frames 350 \
    --input "120:S:5,200:R:40,250:D:20,300:S:5"
retry 30 frame_reached 360 || fail "frame 360 was not reached"
[ -f frame_00350.ppm ] || fail "frame 350 was not dumped"

window_geometry
[ "$WIDTH" = 800 ] && [ "$HEIGHT" = 720 ] || fail "the window is $WIDTH x $HEIGHT, not 800 x 720"
check_5x() {
    screenshot screen_5x
    "$PPM_CHECK" scaled screen_5x.ppm frame_00350.ppm "$X" "$Y" 5 "$X" "$Y" 800 720
}
retry 5 check_5x || { check_5x; fail "the screen does not show frame 350 at 5x"; }

# Pixel Perfect in 500 x 500: k = min(500 / 160, 500 / 144) = 3, a 480 x 432 picture at (10, 34).
xdotool windowsize "$WINDOW" 500 500
check_3x() {
    screenshot screen_3x
    "$PPM_CHECK" scaled screen_3x.ppm frame_00350.ppm $((X + 10)) $((Y + 34)) 3 "$X" "$Y" 500 500
}
retry 5 check_3x || { check_3x; fail "the resized window does not show frame 350 at 3x"; }

"$CLOSE_WINDOW" "$WINDOW" || fail "could not ask the window to close"
expect_exit 0
echo "screenshots: $WORK/screen_5x.ppm $WORK/screen_3x.ppm"
