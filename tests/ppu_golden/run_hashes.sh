#!/bin/bash
# Builds state_hashes against a finished build tree and runs it on the game and on every ROM that
# tree translated, interpreted and translated, in normal and benchmark ticks; one file of hashes
# per run in OUT. Compare two OUT folders with `diff -r`.
#   run_hashes.sh SOURCE_TREE BUILD_TREE OUT [JOBS]
set -euo pipefail
src=$(realpath "$1"); build=$(realpath "$2"); out=$3; jobs=${4:-4}
here=$(dirname "$(realpath "$0")")
mkdir -p "$out/bin" "$out/work"
cxx() { g++ -O2 -std=c++20 -I"$src/runtime" "$here/state_hashes.cpp" "$@" "$build/runtime/libpalewick_runtime.a"; }

interp=$build/tests/game/CMakeFiles/game_frames.dir/interpreted_dispatch.cpp.o
cxx "$interp" -o "$out/bin/interpreted"
cxx "$build/cartridge/CMakeFiles/pimlo_translated_gb_dispatch.dir/pimlo_translated.translated/gb_dispatch.cpp.o" \
    "$build/cartridge/libpimlo_translated.a" -o "$out/bin/game_translated"

cases=()
game=$build/cartridge/Pimlo_s_Wendlemoor_2.gb
for tool in interpreted game_translated; do
  for tick in normal benchmark; do
    cases+=("game_title_${tool}_$tick|$tool|$game|--frames 6000")
    cases+=("game_play_${tool}_$tick|$tool|$game|--frames 3000 --play")
  done
done

# Every ROM the tree translated: its image, its dispatch object and its routines.
for lib in "$build"/tests/translate/lib*.a; do
  name=$(basename "$lib" .a); name=${name#lib}
  dispatch=$build/tests/translate/CMakeFiles/${name}_gb_dispatch.dir/$name.translated/gb_dispatch.cpp.o
  [ -f "$dispatch" ] || continue
  case $name in
    conformance_*) rel=${name#conformance_}
      rom=""
      for f in $(find /work/shared/testroms -name '*.gb'); do
        r=${f#/work/shared/testroms/blargg/}; r=${r%.gb}; r=${r//\//_}
        if [ "$r" = "$rel" ]; then rom=$f; fi
      done ;;
    translated_*) rom=$build/tests/roms/${name#translated_}.gb ;;
    *) continue ;;
  esac
  [ -n "$rom" ] && [ -f "$rom" ] || continue
  cxx "$dispatch" "$lib" -o "$out/bin/$name"
  for tool in interpreted "$name"; do
    for tick in normal benchmark; do
      label=${name}_$([ "$tool" = interpreted ] && echo interpreted || echo translated)_$tick
      cases+=("$label|$tool|$rom|--frames 2400")
    done
  done
done

run_case() {
  IFS='|' read -r label tool rom args <<<"$1"
  tick=${label##*_}
  extra=""; [ "$tick" = benchmark ] && extra=--benchmark
  mkdir -p "$OUT/work/$label"
  "$OUT/bin/$tool" "$rom" $args $extra --work "$OUT/work/$label" >"$OUT/$label.txt"
}
export -f run_case; export OUT=$out
printf '%s\n' "${cases[@]}" | xargs -P "$jobs" -I{} bash -c 'run_case "$@"' _ {}
rm -rf "$out/work"
echo "$(ls "$out"/*.txt | wc -l) runs in $out"
