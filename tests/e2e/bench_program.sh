#!/usr/bin/env bash
# Frames per second of --benchmark runs of the built program (a benchmark, not a test):
#   bench_program.sh FRAMES PROGRAM...
# Each program runs the built-in game for FRAMES frames in a fresh temporary folder with a fixed
# clock; the best of three wall-clock times gives the rate.
set -euo pipefail
frames=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for program in "$@"; do
    best=
    for _ in 1 2 3; do
        rm -rf "$work/save" "$work/xdg" && mkdir -p "$work/save" "$work/xdg"
        start=$(date +%s%N)
        XDG_DATA_HOME="$work/xdg" "$program" --save-dir "$work/save" --rtc-unix-time 1700000000 \
            --benchmark --limit-frames "$frames" >/dev/null 2>&1
        ns=$(($(date +%s%N) - start))
        if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
    done
    awk -v n="$frames" -v ns="$best" -v p="$(basename "$program")" \
        'BEGIN { printf "%s: %d frames in %.3f s, %.0f frames per second\n", p, n, ns / 1e9, n / (ns / 1e9) }'
done
