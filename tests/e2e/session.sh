# Helpers for windowed end-to-end sessions under Xvfb, sourced by the session scripts. CTest
# starts each script inside xvfb-run with these in the environment:
#   PROGRAM      the program under test
#   WORK         the session's own folder (emptied first)
#   ZENITY       the fake zenity (tests/driver/fake_zenity.sh), first on PATH: the ROM prompt
#                is cancelled and the built-in game runs
#   PPM_CHECK    the screenshot checker (ppm_check.cpp)
#   CLOSE_WINDOW the WM_DELETE_WINDOW sender (x11_close_window.cpp)
# Every run gets --save-dir and XDG_DATA_HOME inside WORK and a fixed clock, as in
# tests/driver/run_program.cmake. Waits are retry loops with deadlines, never long sleeps.
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

PROGRAM_PID=
WINDOW=

fail() {
    echo "FAIL: $*" >&2
    if [ -f "$WORK/program.log" ]; then
        echo "--- program output" >&2
        cat "$WORK/program.log" >&2
    fi
    exit 1
}

end_program_on_exit() {
    if [ -n "$PROGRAM_PID" ] && kill -0 "$PROGRAM_PID" 2>/dev/null; then
        kill "$PROGRAM_PID" 2>/dev/null || true
    fi
}
trap end_program_on_exit EXIT

fresh_work() {
    rm -rf "$WORK"
    mkdir -p "$WORK/save" "$WORK/xdg" "$WORK/bin"
    cp "$ZENITY" "$WORK/bin/zenity"
    chmod 755 "$WORK/bin/zenity"
    cd "$WORK"
}

# Forgets the battery RAM and clock records of earlier runs, so the next run starts anew.
fresh_save() { rm -rf "$WORK/save" && mkdir "$WORK/save"; }

# Sets COMMAND to the program with the fixed options and environment, then the given words.
program_command() {
    COMMAND=(env -u WAYLAND_DISPLAY PATH="$WORK/bin:$PATH" FAKE_ZENITY_EXIT=1
        XDG_DATA_HOME="$WORK/xdg" SDL_AUDIODRIVER=dummy
        "$PROGRAM" --save-dir "$WORK/save" --rtc-unix-time 1700000000 "$@")
}

# Runs the program in the foreground; output to $WORK/<log>.
run_program() {
    local log=$1
    shift
    program_command "$@"
    "${COMMAND[@]}" >"$WORK/$log" 2>&1
}

# Starts the program in the background (output to program.log) and waits for its window.
# PROGRAM_PID is the program itself (env replaces itself with it).
start_program() {
    program_command "$@"
    "${COMMAND[@]}" >"$WORK/program.log" 2>&1 &
    PROGRAM_PID=$!
    WINDOW=$(timeout 20 xdotool search --sync --name '^Palewick' | head -n 1) ||
        fail "no window appeared"
    # Keys go to the focused window; without a window manager nobody else gives it the focus.
    timeout 10 xdotool windowfocus --sync "$WINDOW" || fail "the window did not take the focus"
}

# retry SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds.
retry() {
    local tries=$(($1 * 10))
    shift
    while [ "$tries" -gt 0 ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}

# The guest frame count as the window title shows it ("Palewick - Frame N" every 60 frames).
window_frame() {
    local title
    title=$(xdotool getwindowname "$WINDOW" 2>/dev/null) || title=
    case "$title" in
    "Palewick - Frame "*) title=${title#Palewick - Frame } && echo "${title%% *}" ;;
    *) echo 0 ;;
    esac
}

frame_reached() { [ "$(window_frame)" -ge "$1" ]; }

# A key held for a few frames, so that at least one event poll sees it held.
press() {
    xdotool keydown "$1"
    sleep 0.15
    xdotool keyup "$1"
    sleep 0.1
}

# The whole screen, taken from outside the program, as an 8-bit PPM in $WORK.
screenshot() { import -depth 8 -window root "$WORK/$1.ppm"; }

# Sets X, Y, WIDTH and HEIGHT to the window's place on the screen.
window_geometry() { eval "$(xdotool getwindowgeometry --shell "$WINDOW")"; }

# A process that has ended: gone, or a zombie nobody has waited for yet.
ended() { [ ! -e "/proc/$1/stat" ] || [ "$(cut -d ' ' -f 3 "/proc/$1/stat")" = Z ]; }

# Waits for the program to end and checks its exit code.
expect_exit() {
    local code=0
    retry 20 ended "$PROGRAM_PID" || fail "the program did not end"
    wait "$PROGRAM_PID" || code=$?
    PROGRAM_PID=
    [ "$code" -eq "$1" ] || fail "exit code $code, expected $1"
}
