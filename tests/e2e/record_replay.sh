#!/usr/bin/env bash
# Input recording: a windowed run records keys pressed with xdotool (START at the title, walking
# right and down, A and B) with --record-input; replaying the recording headless with --input
# gives the same frame hashes at every sixth frame, and a run without the keys does not.
source "$(dirname "$0")/session.sh"
fresh_work

LIMIT=(--limit-frames 480)
DUMPS=(--dump-frames "$(seq -s , 6 6 450)")
start_program "${LIMIT[@]}" "${DUMPS[@]}" --screenshot-prefix live --record-input recording.txt
# The title takes START once it is drawn; the outing has begun a second later.
retry 20 frame_reached 120 || fail "frame 120 was not reached"
press Return
retry 20 frame_reached 180 || fail "frame 180 was not reached"
for key in Right Down z x; do
    xdotool keydown $key
    sleep 0.4
    xdotool keyup $key
    sleep 0.1
done
expect_exit 0 # at the frame limit

recording=$(cat recording.txt)
for keys in S R D A B; do
    [[ ",$recording" == *:$keys:* ]] || fail "no $keys segment in the recording: $recording"
done
fresh_save
run_program replay.log --headless "${LIMIT[@]}" "${DUMPS[@]}" --screenshot-prefix replay \
    --input "$recording" || fail "the replay failed: $(cat replay.log)"
fresh_save
run_program still.log --headless "${LIMIT[@]}" "${DUMPS[@]}" --screenshot-prefix still ||
    fail "the run without input failed: $(cat still.log)"

hashes() { grep '^\[AUTO\] Frame [0-9]* hash: ' "$1" || true; }
hashes program.log >live.txt
hashes replay.log >replay.txt
hashes still.log >still.txt
# The frames the cartridge spends with the LCD off count toward the limit but are not dumped.
[ "$(wc -l <live.txt)" -ge 70 ] || fail "the recorded run dumped only $(wc -l <live.txt) frames"
diff live.txt replay.txt || fail "the replay's frames differ from the recorded run's"
! diff -q live.txt still.txt >/dev/null || fail "the recorded keys changed nothing"
echo "recording: $recording"
