#!/usr/bin/env bash
# Reproduces the golden table with a build and fails on the first difference, or where a
# translated run and the null translation differ.
#   check_table.sh BUILD_DIR TABLE_DIR [--frames N]
# With --frames (a multiple of 60) every run stops there and only the table's lines up to that
# frame are compared.
set -euo pipefail
build=${1:?usage: check_table.sh BUILD_DIR TABLE_DIR [--frames N]}
tables=${2:?usage: check_table.sh BUILD_DIR TABLE_DIR [--frames N]}
cap=0
[ "${3:-}" = --frames ] && cap=${4:?--frames needs a count}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat "$tables/game.txt" "$tables/roms.txt" |
    awk -v cap="$cap" 'cap == 0 || $5 <= cap' >"$work/expected"
if [ "$cap" -gt 0 ]; then
    "$here/make_table.sh" "$build" --frames "$cap" >"$work/actual"
else
    "$here/make_table.sh" "$build" >"$work/actual"
fi
# Without the conformance ROMs (or their translations) the build has no runs for those rows.
if ! grep -q '^conformance:' "$work/actual"; then
    echo "no conformance runs in this build: their rows are not compared"
    grep -v '^conformance:' "$work/expected" >"$work/kept" || true
    mv "$work/kept" "$work/expected"
fi
if ! diff "$work/expected" "$work/actual" >"$work/diff"; then
    echo "the golden table is not reproduced (< expected, > this build):"
    head -n 40 "$work/diff"
    exit 1
fi
# The fingerprint leaves the run's statistics out, so a translated run and the null translation of
# the same image must agree on every line. Benchmark runs are left out: there translated code
# reads LY, the other LCD registers and DIV straight from the I/O page while the picture unit lags
# between its coarse catch-ups, where the interpreter reads them through the bus.
awk '$3 == "normal" { key = $1 " " $5; rest = ""; for (i = 6; i <= NF; ++i) rest = rest " " $i
                      if ($2 == "translated") t[key] = rest; else if ($2 == "null") n[key] = rest }
     END { bad = 0
           for (k in t) if (!(k in n) || t[k] != n[k]) { if (bad++ < 20) print "translated and null differ: " k }
           for (k in n) if (!(k in t)) { if (bad++ < 20) print "no translated line for: " k }
           exit bad > 0 }' "$work/actual"
echo "golden table reproduced: $(wc -l <"$work/expected") fingerprints, translated equal to null"
