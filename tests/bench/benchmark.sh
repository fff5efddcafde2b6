#!/usr/bin/env bash
# Frames per second of the translated build beside the null translation on the same work,
# interleaved runs, the median of each (wall time, process start included).
#   benchmark.sh BUILD_DIR [RUNS]
# The title screen runs with --benchmark. That form never polls input, so the play script and the
# outing run headless in the normal form (audio and the RGB picture included) to really play.
set -euo pipefail
build=$(cd "${1:?usage: benchmark.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

play='300:S:5,600:R:2000,900:B:1500'
outing='120:S:5,190:L:60,251:D:80,331:LB:70,401:U:70,480:S:5,540:S:5,560:R:140,701:D:60,761:RB:140,900:U:300,1200:L:400,1600:D:300,1900:R:500,2400:U:200,2600:LA:300,2900:D:400,3300:R:300,3600:UB:300,3900:L:300,4200:D:300,4500:R:600,5100:U:400,5500:L:500,6000:D:400,6400:R:400,6800:U:400'

seconds() { # command... -> wall seconds; the command's output goes to $work/last
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >"$work/last" 2>&1 || true
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

game() { # program form frames [script] -> wall seconds, in a fresh save folder
    local dir input=()
    dir=$(mktemp -d -p "$work")
    [ -n "${4:-}" ] && input=(--input "$4")
    seconds env XDG_DATA_HOME="$dir" "$build/$1" --headless $2 --limit-frames "$3" --save-dir "$dir" \
        --rtc-unix-time 1700000000 "${input[@]}"
}

rom() { # runner image -> wall seconds; frames in $work/frames
    seconds "$1" "$2" --benchmark --keep-running --frames 3000
    sed -n 's/.*verdict=[A-Za-z]* frames=\([0-9]*\).*/\1/p' "$work/last" >"$work/frames"
}

printf '| work | translated fps | null-translation fps | ratio |\n|---|---|---|---|\n'
row() { # label frames translated-times null-times
    local t n
    t=$(median <"$3"); n=$(median <"$4")
    awk -v l="$1" -v f="$2" -v t="$t" -v n="$n" \
        'BEGIN {printf "| %s | %.0f | %.0f | %.2fx |\n", l, f / t, f / n, n / t}'
}

measure_game() { # label form frames [script]
    : >"$work/t"; : >"$work/n"
    for _ in $(seq "$runs"); do
        game palewick "$2" "$3" "${4:-}" >>"$work/t"
        game palewick_interpreted "$2" "$3" "${4:-}" >>"$work/n"
    done
    row "$1" "$3" "$work/t" "$work/n"
}

measure_game "title screen, 6000 frames (--benchmark)" --benchmark 6000
measure_game "play script, 3000 frames (headless)" "" 3000 "$play"
measure_game "outing, 7200 frames (headless)" "" 7200 "$outing"

conformance=$(sed -n 's/^PALEWICK_CONFORMANCE_ROMS_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
for stem in mem_timing/mem_timing halt_bug instr_timing/instr_timing cpu_instrs/cpu_instrs; do
    image=$conformance/blargg/$stem.gb
    runner=$build/tests/translate/rom_runner_conformance_${stem//\//_}
    [ -f "$image" ] && [ -x "$runner" ] || continue
    : >"$work/t"; : >"$work/n"
    for _ in $(seq "$runs"); do
        rom "$runner" "$image" >>"$work/t"
        rom "$build/tests/rom_harness/rom_runner" "$image" >>"$work/n"
    done
    row "blargg $stem, $(cat "$work/frames") frames (--benchmark)" "$(cat "$work/frames")" \
        "$work/t" "$work/n"
done
