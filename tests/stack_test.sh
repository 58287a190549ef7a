#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# stack_test.sh BUILD_DIR ARCH: the most stack dirlist's own frames can
# take on ARCH, from the frame sizes the compiler reports for that firmware
# build, must stay under 32 KiB. Counted high on purpose: every function
# that is not part of the walk's recursion once, as if all were on one path,
# plus the two recursive frames once per level down to the depth bound, each
# frame with 8 bytes for its return address (4 would do on IA32). The bound
# and the objects come from the build's manifest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 arch=$2
limit=32768
source "$here/../scripts/lib.sh"
depth=$(manifest "$build" walk.max_depth)
objects=$(manifest "$build" "objects.$arch.dirlist")
[[ $depth =~ ^[1-9][0-9]*$ ]] || { echo "walk depth '$depth' is not a count"; exit 1; }

usage=()
for object in $objects; do
  usage+=("${object%.o}.su")
done
cat "${usage[@]}" |
  awk -F'\t' -v arch="$arch" -v depth="$depth" -v limit="$limit" '
  { frame = $2 + 8 }
  $1 ~ /[Dd]irectoryTotalSize/ { level += frame; next }
  { once += frame }
  END {
    if (level == 0) { print "no frame of the walk found"; exit 1 }
    total = once + depth * level
    printf "stack on %s: %d bytes at depth %d (%d a level, %d once); limit %d\n",
           arch, total, depth, level, once, limit
    exit total < limit ? 0 : 1
  }'
