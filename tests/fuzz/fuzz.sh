#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fuzz.sh FUZZER SECONDS SEEDS [FINDINGS]: fuzzes for SECONDS from the seed
# corpus. New inputs go to a scratch corpus, so the tree's seeds stay as
# they are; a finding is kept in FINDINGS (default: the current folder) as
# crash-*, oom-*, timeout-* or leak-*, to be replayed and kept as a
# regression once mended.
# fuzz.sh FUZZER replay DIR: runs every input in DIR once.
set -euo pipefail
fuzzer=$1 seconds=$2 dir=$3 findings=${4:-.}

if [ "$seconds" = replay ]; then
  inputs=("$dir"/*)
  [ -e "${inputs[0]}" ] || { echo "no inputs in $dir"; exit 0; }
  exec "$fuzzer" -runs=1 "${inputs[@]}"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"
exec "$fuzzer" -max_total_time="$seconds" -timeout=60 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$scratch" "$dir"
