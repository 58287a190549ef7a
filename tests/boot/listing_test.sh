#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# listing_test.sh: the build never reads the boot cases; CTest lists them.
# A copy of the tree with a broken firmware table, then with a broken case
# file: each configures and builds its images, and CTest's listing of its
# tests stops with the fault's one line. Python is not on the build's
# PATH, and the configure step says nothing of the cases.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/lib.sh"
source "$top/scripts/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
commands_without "$work/bin" python3 "$(readlink /usr/bin/python3)"

# broken NAME EXPECTED EDIT...: the tree copied, EDIT (a sed script on a
# file) applied, then built without Python; ctest -N must fail with the
# line EXPECTED (a regex) alone before CMake's own.
broken() {
  local name=$1 expected=$2 file=$3 edit=$4 tree=$work/$1 said
  copy_tree_files "$top" "$tree"
  sed -i "$edit" "$tree/$file"
  check "$name: the images build" eval 'PATH=$work/bin cmake -S "$tree" -B "$tree/build" -G Ninja \
    -DCMAKE_CXX_COMPILER=clang++ >"$work/$name.log" 2>&1 &&
    PATH=$work/bin cmake --build "$tree/build" --target images >>"$work/$name.log" 2>&1'
  said=$(ctest --test-dir "$tree/build" -N 2>&1) && { fail "$name: ctest listed the tests"; return; }
  said=$(grep -v -e '^Internal ctest' -e '^Test project' -e ' left out: ' <<<"$said" | head -1)
  check "$name: the listing stops with its one line: $said" eval '[[ $said =~ ^$expected$ ]]'
}
broken kinds "harness/kinds.ini: \[x64-edk2\] family: 'edk3' is none of edk2 uboot" \
  harness/kinds.ini '0,/^family = edk2/s//family = edk3/'
broken cases "tests/boot/cases.py:[0-9]+: .*" tests/boot/cases.py '$a listing_case('
summary
