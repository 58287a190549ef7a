#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cost.sh BUILD_DIR: the instructions of dirlist's own code per entry,
# counted by callgrind against the simulated firmware (the same count on
# every run), and the firmware calls per entry. One line a run:
#   SHAPE ENTRIES INSTRUCTIONS PER_ENTRY OUTPUT_CALLS_PER_ENTRY OTHER_CALLS_PER_ENTRY
# SHAPE is root (N files in the root) or nested (N files in one directory).
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() { # SHAPE N
  local out=$work/$1-$2
  valgrind --tool=callgrind --callgrind-out-file="$out.cg" \
    "$build/bench/walk_cost" "$1" "$2" >"$out.calls" 2>/dev/null
  # Self cost of every function whose source lies in dirlist/.
  callgrind_annotate --auto=no --threshold=100 "$out.cg" | awk -v shape="$1" -v n="$2" \
    -v calls="$(cat "$out.calls")" '
    $0 ~ /dirlist\/[a-z_]+\.cpp:/ { gsub(/,/, "", $1); own += $1 }
    END {
      split(calls, c, " ")
      printf "%s %d %d %.1f %.2f %.2f\n", shape, n, own, own / n, c[4] / n, c[6] / n
    }'
}

for shape in root nested; do
  for n in 1000 10000 100000; do
    count "$shape" "$n" &
  done
done | sort -k1,1r -k2,2n
wait
