#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# volume_build.sh [--make-run] [--in-subfolder] BUILD_DIR COUNT...: for each
# COUNT, a folder of COUNT files of 4 KiB (document-00000.txt, ...) at its
# top, and the seconds that make run's volume step takes to copy it into a
# FAT image; with --make-run also the seconds of the whole `make run
# VOLUME=` on OVMF x86-64, to the reset (BUILD_DIR should be one that make
# configured, or make reconfigures it). --in-subfolder puts the files one
# folder down, as a FAT16 root of 512 entries needs. Prints a Markdown table;
# not part of `make bench`: the largest runs take minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
make_run= sub=
while [ $# -gt 0 ]; do
  case "$1" in
    --make-run) make_run=1 ;;
    --in-subfolder) sub=/files ;;
    *) break ;;
  esac
  shift
done
build=$(realpath "$1")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { # COMMAND...: its wall-clock seconds, as "12.3 s"; its output is dropped
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  awk -v from="$start" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", to - from }'
}

echo "| files | volume build | whole make run |"
echo "|---|---|---|"
for count in "$@"; do
  rm -rf "$work/folder"
  mkdir -p "$work/folder$sub"
  (cd "$work/folder$sub" && head -c $((count * 4096)) /dev/urandom |
    split -b 4096 -d -a 5 --additional-suffix=.txt - document-)
  volume=$(seconds "$here/../harness/make_run.py" volume "$build" "$work/folder" "$work/v.img")
  whole=-
  [ -z "$make_run" ] ||
    whole=$(seconds make -C "$here/.." run BUILD="$build" VOLUME="$work/folder")
  echo "| $count | $volume | $whole |"
done
