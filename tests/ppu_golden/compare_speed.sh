#!/bin/bash
# Wall seconds of two builds' translated program on the same work, interleaved, the median of each.
#   compare_speed.sh BUILD_BEFORE BUILD_AFTER FRAMES [SCRIPT|-] [RUNS]
set -euo pipefail
before=$1; after=$2; frames=$3; script=${4:--}; runs=${5:-5}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
input=(); [ "$script" != "-" ] && input=(--input "$script")
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for _ in $(seq "$runs"); do
  seconds "$before/palewick" --headless --benchmark --limit-frames "$frames" --save-dir "$work" "${input[@]}" >>"$work/b"
  seconds "$after/palewick" --headless --benchmark --limit-frames "$frames" --save-dir "$work" "${input[@]}" >>"$work/a"
done
b=$(median <"$work/b"); a=$(median <"$work/a")
printf '%s frames, script %s, %s runs: before %.3f s (%.0f fps)  after %.3f s (%.0f fps)  %.2fx\n' \
  "$frames" "$script" "$runs" "$b" "$(awk "BEGIN{print $frames/$b}")" "$a" "$(awk "BEGIN{print $frames/$a}")" "$(awk "BEGIN{print $b/$a}")"
