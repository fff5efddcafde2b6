#!/usr/bin/env bash
# The golden table of a build: the fingerprint (state, sample stream, serial text) every 60th frame
# of every run below, translated and null translation, normal and --benchmark. Speed work must
# reproduce it exactly; make it from the code before the change.
#   make_table.sh BUILD_DIR [--frames N] [--only REGEX] [--jobs J] > table
# --frames caps every run (its lines are then a prefix of the full table's), --only keeps the
# works whose name matches.
set -euo pipefail
build=$(cd "${1:?usage: make_table.sh BUILD_DIR [--frames N] [--only REGEX] [--jobs J]}" && pwd)
shift
cap=0
only=.
jobs=$(( $(nproc) > 6 ? 6 : $(nproc) ))
while [ $# -gt 0 ]; do
    case "$1" in
    --frames) cap=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

title_frames=6000
play_frames=3000
play='300:S:5,600:R:2000,900:B:1500'
outing_frames=7200
outing='120:S:5,190:L:60,251:D:80,331:LB:70,401:U:70,480:S:5,540:S:5,560:R:140,701:D:60,761:RB:140,900:U:300,1200:L:400,1600:D:300,1900:R:500,2400:U:200,2600:LA:300,2900:D:400,3300:R:300,3600:UB:300,3900:L:300,4200:D:300,4500:R:600,5100:U:400,5500:L:500,6000:D:400,6400:R:400,6800:U:400'
rom_frames=3000

frames() { # limit -> limit under the cap
    if [ "$cap" -gt 0 ] && [ "$cap" -lt "$1" ]; then echo "$cap"; else echo "$1"; fi
}

# One job per line: NAME<TAB>COMMAND...
jobs_file=$work/jobs
: >"$jobs_file"
add() { printf '%s\t%s\n' "$1" "$2" >>"$jobs_file"; }

game() { # work frames script
    local name=$1 n script=${3:-}
    n=$(frames "$2")
    for program in palewick:translated palewick_interpreted:null; do
        for mode in normal benchmark; do
            local flag="" input=""
            [ "$mode" = benchmark ] && flag=--benchmark
            [ -n "$script" ] && input="--input $script"
            add "game:$name ${program#*:} $mode" \
                "$build/${program%%:*} --headless $flag --limit-frames $n --state-hashes 60 --rtc-unix-time 1700000000 $input"
        done
    done
}

rom() { # work image translated-runner
    local n
    n=$(frames "$rom_frames")
    for mode in normal benchmark; do
        local flag=""
        [ "$mode" = benchmark ] && flag=--benchmark
        add "$1 translated $mode" "$3 $2 --frames $n --state-hashes 60 $flag"
        add "$1 null $mode" "$build/tests/rom_harness/rom_runner $2 --frames $n --state-hashes 60 $flag"
    done
}

game title "$title_frames"
game play "$play_frames" "$play"
game outing "$outing_frames" "$outing"

for image in "$build"/tests/roms/*.gb; do
    name=$(basename "$image" .gb)
    rom "rom:$name" "$image" "$build/tests/translate/rom_runner_translated_$name"
done

conformance=$(sed -n 's/^PALEWICK_CONFORMANCE_ROMS_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -n "$conformance" ] && [ -d "$conformance/blargg" ]; then
    while IFS= read -r path; do
        stem=${path#"$conformance/blargg/"}
        stem=${stem%.gb}
        stem=${stem//\//_}
        runner=$build/tests/translate/rom_runner_conformance_$stem
        [ -x "$runner" ] && rom "conformance:$stem" "$path" "$runner"
    done < <(find "$conformance/blargg" -name '*.gb' | LC_ALL=C sort)
fi

# Each run in its own folder (saves, preferences), in parallel; the table keeps the job order.
run_one() {
    local index=$1 name=$2 command=$3 dir
    dir=$work/run$index
    mkdir -p "$dir"
    (cd "$dir" && XDG_DATA_HOME=$dir $command --save-dir "$dir" 2>/dev/null || true) |
        sed -n "s|^frame |$name frame |p" >"$work/out$index"
}
run_rom() {
    local index=$1 name=$2 command=$3 dir
    dir=$work/run$index
    mkdir -p "$dir"
    (cd "$dir" && $command 2>/dev/null || true) | sed -n "s|^frame |$name frame |p" >"$work/out$index"
}
export -f run_one run_rom
export work

grep -E "^[^	]*($only)" "$jobs_file" | awk -F'\t' '{print NR "\t" $1 "\t" $2}' >"$work/selected"
while IFS=$'\t' read -r index name command; do
    case "$name" in
    game:*) printf '%s\0' run_one "$index" "$name" "$command" ;;
    *) printf '%s\0' run_rom "$index" "$name" "$command" ;;
    esac
done <"$work/selected" | xargs -0 -n 4 -P "$jobs" bash -c '"$0" "$@"'
count=$(wc -l <"$work/selected")
for index in $(seq 1 "$count"); do cat "$work/out$index"; done
