# A played session heard through SDL's disk audio driver: plain play, then the menu opened and
# closed, a savestate saved and loaded and fullscreen switched on and off. The recording must hold
# no break (exact silence of 0.5 ms or more) after the first 5 s, and no step at those actions
# larger than the music's own. PLAY_SECONDS (default 40) sets the length of the run.
. "$(dirname "$0")/session.sh"

PLAY_SECONDS=${PLAY_SECONDS:-40}
FRAMES=$((PLAY_SECONDS * 60))
SCRIPT=300:S:5,600:R:2000,2700:L:1500,4300:U:600

fresh_work
AUDIO=$WORK/audio.raw
# Seconds of sound the device has played so far (the disk driver writes silence while paused).
played() { awk -v b="$(stat -c %s "$AUDIO")" 'BEGIN { printf "%.2f", b / 4 / 44100 }'; }
played_past() { awk -v p="$(played)" -v t="$1" 'BEGIN { exit !(p >= t) }'; }

env -u WAYLAND_DISPLAY PATH="$WORK/bin:$PATH" FAKE_ZENITY_EXIT=1 XDG_DATA_HOME="$WORK/xdg" \
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$AUDIO" \
    "$PROGRAM" --save-dir "$WORK/save" --rtc-unix-time 1700000000 --limit-frames "$FRAMES" \
    --input "$SCRIPT" >"$WORK/program.log" 2>&1 &
PROGRAM_PID=$!
WINDOW=$(timeout 20 xdotool search --sync --name '^Palewick' | head -n 1) || fail "no window"
timeout 10 xdotool windowfocus --sync "$WINDOW" || fail "the window did not take the focus"

# Plain play to half the run, then the actions, each given a second to settle, then plain play.
PLAIN_TO=$((PLAY_SECONDS / 2))
retry $((PLAIN_TO + 20)) played_past "$PLAIN_TO" || fail "the device did not play"
actions=()
act() {
    local name=$1 from to
    shift
    from=$(played)
    "$@"
    sleep 1
    to=$(played)
    actions+=("$name" "$from" "$to")
}
menu() { press Escape && sleep 1 && press Escape; }
savestate() { press F5 && sleep 1 && press F8; }
fullscreen() { xdotool key alt+Return && sleep 1 && xdotool key alt+Return; }
act menu menu
act savestate savestate
act fullscreen fullscreen

retry "$PLAY_SECONDS" ended "$PROGRAM_PID" || fail "the run did not end"
expect_exit 0
grep -q "Loaded state from" "$WORK/program.log" || fail "the savestate was not loaded"
if [ "${SANITIZED:-0}" = 1 ]; then
    # A sanitizer build may not keep real time: the figures are shown, not judged.
    "$AUDIO_GAPS" "$AUDIO" 5 "${actions[@]}" || true
else
    "$AUDIO_GAPS" "$AUDIO" 5 "${actions[@]}" || fail "the sound broke up"
fi
