#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run.sh BUILD_DIR ARCH FIRMWARE [FOLDER]: boots that firmware kind (see
# harness/kinds.sh) under QEMU with a data volume first (the sample tree, or a
# copy of FOLDER) and the tools on a second volume; the firmware's shell runs
# dirlist and then coldreset, whose reset ends QEMU. The console comes to the
# terminal as the firmware prints it.
# run.sh --check ARCH FIRMWARE: only whether that pair has an entry; if not,
# one line naming the valid ones, and status 2.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/../harness/kinds.sh"

if [ "${1:-}" = --check ]; then
  problem=$(firmware_choice_error "$2" "$3")
  [ -z "$problem" ] || { echo "make run: $problem" >&2; exit 2; }
  exit 0
fi
build=$1 kind=$2-$3 folder=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "$folder" ]; then
  "$here/../harness/fatimage.sh" --folder "$folder" "$work/data.img"
else
  "$here/../harness/fatimage.sh" "$sample_volume" "$work/data.img"
fi

status=0
"$here/../harness/boot.sh" --firmware "$kind" --build "$build" --show --timeout 120 "$work/data.img" \
  -- "run dirlist" "run coldreset" || status=$?
printf '\033[0m\n' # the firmware leaves its colours set on the terminal
[ "$status" -eq 0 ] || die "the platform did not reset in time"
