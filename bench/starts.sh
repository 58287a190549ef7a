#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# starts.sh BUILD_DIR KIND...: what the boot tests pay per firmware start
# and per listing case, on each firmware kind whose cases share starts
# (tests/boot/shared.py): one line each,
#   KIND start SECONDS   launch to the shell's first case, the mean of the starts
#   KIND case SECONDS    a case's own lines, the mean of its shared cases
#   KIND alone SECONDS   the example's listing in a start of its own, whole
# timed on the host: the first two from the shared starts' marker lines,
# the last around boot.py.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
harness=$here/../harness
build=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$harness/volume.py" make "$here/../tests/boot/volumes/example.vol" "$work/example.img"
for kind in "$@"; do
  "$here/../tests/boot/run_case.py" "$kind" one_start "$build" >/dev/null 2>&1 ||
    { echo "$kind: its shared start failed" >&2; exit 1; }
  cat "$build/one-start/$kind"/start*.times | awk -v kind="$kind" '
    $1 == "start" { start += $2; starts++ }
    $1 == "case" { cases += $3; n++ }
    END { printf "%s start %.3f\n%s case %.3f\n", kind, start / starts, kind, cases / n }'
  begun=$(date +%s.%N)
  "$harness/boot.py" --kind "$kind" --build "$build" "$work/example.img" -- \
    "run dirlist" "status dirlist" "run coldreset" >/dev/null
  awk -v kind="$kind" -v begun="$begun" -v now="$(date +%s.%N)" \
    'BEGIN { printf "%s alone %.3f\n", kind, now - begun }'
done
