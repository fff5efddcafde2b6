#!/bin/bash
# Compares two folders written by run_hashes.sh, ignoring the save messages that name the folder.
#   compare_hashes.sh BEFORE AFTER
set -uo pipefail
status=0
for f in "$1"/*.txt; do
  name=$(basename "$f")
  if [ ! -f "$2/$name" ]; then echo "missing: $name"; status=1; continue; fi
  if ! cmp -s <(sed -E 's#\[QUARN\] Saved state to [^ ]*##' "$f") \
              <(sed -E 's#\[QUARN\] Saved state to [^ ]*##' "$2/$name"); then
    echo "differs: $name"; status=1
  fi
done
[ $status = 0 ] && echo "all $(ls "$1"/*.txt | wc -l) runs identical"
exit $status
