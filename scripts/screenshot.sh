#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# screenshot.sh BUILD_DIR PNG: the sample tree's report on OVMF's graphical
# console, saved from QEMU.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

build=$1 png=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$here/../harness/make_run.py" volume "$build" "" "$work/data.img"
status=0
"$here/../harness/boot.py" --kind x64-edk2 --build "$build" --until "Total size" --screenshot "$png" \
  "$work/data.img" -- "run dirlist" || status=$?
[ "$status" -eq 3 ] && [ -s "$png" ] || die "no report to take a picture of"
echo "saved $png"
