#!/usr/bin/env bash
# stack_test.sh BUILD_DIR: the most stack dirlist's own frames can take, from
# the frame sizes the compiler reports for the firmware build, must stay
# under 32 KiB. Counted high on purpose: every function that is not part of
# the walk's recursion once, as if all were on one path, plus the two
# recursive frames once per level down to the depth bound, each frame with
# its 8-byte return address.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
limit=32768
source "$here/../scripts/lib.sh"
depth=$(walk_depth)

cat "$build"/CMakeFiles/dirlist_objects.dir/dirlist/*.su | awk -F'\t' -v depth="$depth" \
  -v limit="$limit" '
  { frame = $2 + 8 }
  $1 ~ /[Dd]irectoryTotalSize/ { level += frame; next }
  { once += frame }
  END {
    if (level == 0) { print "no frame of the walk found"; exit 1 }
    total = once + depth * level
    printf "stack: %d bytes at depth %d (%d a level, %d once); limit %d\n",
           total, depth, level, once, limit
    exit total < limit ? 0 : 1
  }'
