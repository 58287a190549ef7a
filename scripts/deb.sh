#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# deb.sh OUT [JOBS]: builds the Debian package with Debian's own tools from a
# copy of this tree in OUT/source, so that the package build writes nothing
# into the tree; the .deb lands in OUT, beside the copy, and its path is the
# last line printed. The build's long log is kept in OUT/build.log and shown
# (its end) only if the build fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/lib.sh"
out=$1
jobs=${2:-$(nproc)}

rm -rf "$out"
# The tree's files as they stand, committed or not.
copy_tree_files "$top" "$out/source"

log=$out/build.log
echo "building the Debian package; its log: $log"
if ! (cd "$out/source" && dpkg-buildpackage --build=binary --no-sign -j"$jobs") >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  die "the package build failed; the whole log: $log"
fi
debs=("$out"/*.deb)
[ -e "${debs[0]}" ] || die "the package build wrote no package; its log: $log"
echo "${debs[@]}"
