#!/usr/bin/env bash
# The translated share figure is exact: the ROM instructions of a translated run, translated and
# interpreted together, are the ones the interpreter runs alone on the same image.
#   rom_count_match.sh TRANSLATED_RUNNER INTERPRETED_RUNNER IMAGE FRAMES
set -euo pipefail
count() { # runner -> "translated interpreted"
    { "$1" "$image" --frames "$frames" || true; } |
        sed -n 's/^\[ROM\] ROM instructions: translated=\([0-9]*\) interpreted=\([0-9]*\).*/\1 \2/p'
}
image=$3
frames=$4
read -r translated fell_back < <(count "$1")
read -r none interpreted < <(count "$2")
echo "translated run: $translated translated + $fell_back interpreted; interpreter: $none + $interpreted"
[ "$none" = 0 ] && [ "$translated" -gt 0 ] && [ $((translated + fell_back)) = "$interpreted" ]
