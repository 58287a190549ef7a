#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# version.sh: the release version, from the one place it lives, the top
# entry of debian/changelog ("uefi-dirlist-tools (1.0.0) unstable; ..."):
# what CMake builds and `make help` shows. One line on stderr and status 1
# if that entry has no version of digits and dots.
set -euo pipefail
changelog=$(dirname "$0")/../debian/changelog
top=$(head -n 1 "$changelog")
if ! [[ $top =~ ^[a-z0-9.+-]+\ \(([0-9]+(\.[0-9]+)*)\)\  ]]; then
  echo "$changelog: no version of digits and dots on its first line" >&2
  exit 1
fi
echo "${BASH_REMATCH[1]}"
