#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run.sh BUILD_DIR ARCH FIRMWARE [FOLDER]: boots that firmware kind (see
# harness/kinds.ini) under QEMU with a data volume first (the sample tree,
# or a copy of FOLDER) and the tools on a second volume; the firmware's
# shell runs dirlist and then coldreset, whose reset ends QEMU. The
# console's lines come to the terminal as the firmware prints them, without
# its terminal control sequences; a closing line says what dirlist returned
# and that coldreset reset the platform.
# run.sh --check ARCH FIRMWARE: only whether that pair has an entry; if not,
# one line naming the valid ones, and status 2.
# run.sh --default-firmware ARCH: the family make run takes for ARCH.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
harness=$here/../harness
source "$here/lib.sh"
source "$harness/kinds.sh"

if [ "${1:-}" = --default-firmware ]; then
  firmware_default "$2"
  exit 0
fi
if [ "${1:-}" = --check ]; then
  problem=$(firmware_choice_error "$2" "$3")
  [ -z "$problem" ] || { echo "make run: $problem" >&2; exit 2; }
  exit 0
fi
build=$1 kind=$2-$3 folder=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "$folder" ]; then
  "$harness/fatimage.sh" --folder "$folder" "$work/data.img"
else
  "$harness/fatimage.sh" "$sample_volume" "$work/data.img"
fi

status=0
"$harness/boot.py" --firmware "$kind" --build "$build" --show --log "$work/log" --timeout 120 \
  "$work/data.img" -- "run dirlist" "status dirlist" "run coldreset" || status=$?
echo "dirlist returned $(shown_status "$work/log" dirlist)"
[ "$status" -eq 0 ] || die "coldreset did not reset the platform"
echo "coldreset reset the platform: QEMU ended"
