#!/bin/bash
# One line per run of a run_hashes.sh folder: the SHA-256 of its hashes (save messages, which name
# the folder, left out) and the run's name. baseline.sha256 holds this for the code before the
# picture unit's speed work; `diff baseline.sha256 <(digest_hashes.sh OUT)` must show nothing.
#   digest_hashes.sh OUT
set -euo pipefail
for f in "$1"/*.txt; do
  printf '%s  %s\n' "$(sed -E 's#\[QUARN\] Saved state to [^ ]*##' "$f" | sha256sum | cut -c1-64)" \
    "$(basename "$f" .txt)"
done
