#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run_test.sh BUILD_DIR ARCH FIRMWARE: what `make run ARCH=.. FIRMWARE=..`
# shows: the sample report, then the reset that ends QEMU, with exit
# status 0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib.sh"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$here/../../scripts/run.sh" "$@" >"$out" 2>&1 || { tail -n 5 "$out"; exit 1; }
for line in "Total files: 3" "Total size :           1.5 M"; do
  console_has "$out" "^$line"$'\r' || { echo "FAIL: no line '$line'"; exit 1; }
done
echo "PASS"
