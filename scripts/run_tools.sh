#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run_tools.sh BUILD_DIR ARCH FIRMWARE [FOLDER]: boots that firmware kind (see
# harness/kinds.ini) under QEMU with a data volume first (the sample tree,
# or a copy of FOLDER) and the tools on a second volume; the firmware's
# shell runs dirlist and then coldreset, whose reset ends QEMU. The
# console's lines come to the terminal as the firmware prints them, without
# its terminal control sequences; a closing line says what dirlist returned
# and that coldreset reset the platform. FOLDER is taken as `make run
# VOLUME=` gave it: a leading ~ is a home folder, as a shell would have it.
# run_tools.sh --check ARCH FIRMWARE: only whether that pair has an entry; if not,
# one line naming the valid ones, and status 2.
# run_tools.sh --default-firmware ARCH: the FIRMWARE make run takes for ARCH.
# (Before the run set is installed there may be no Python to read the
# firmware table with: these two then say nothing, and the boot itself
# checks the pair, or takes the default where FIRMWARE is empty.)
# run_tools.sh --volume BUILD_DIR FOLDER IMAGE: only the data volume, as IMAGE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
harness=$here/../harness

# The firmware table's answer (harness/kinds.py), if Python is there to give one.
kinds() { # COMMAND...
  if [ -x /usr/bin/python3 ]; then "$harness/kinds.py" "$@"; fi
}

# PATH with a leading ~ or ~USER replaced by that home folder; as in a
# shell, a ~USER of no such user stays as it is.
expand_home() { # PATH
  local path=$1 user home
  [[ $path == "~"* ]] || { printf '%s' "$path"; return; }
  user=${path%%/*}
  user=${user#\~}
  if [ -z "$user" ]; then
    home=$HOME
  else
    home=$(getent passwd "$user" | cut -d: -f6) || true
  fi
  [ -n "$home" ] || { printf '%s' "$path"; return; }
  printf '%s' "$home${path#"~$user"}"
}

# The data volume: the sample tree, or a copy of FOLDER.
volume() { # BUILD FOLDER IMAGE
  if [ -z "$2" ]; then
    "$harness/volume.py" make "$sample_volume" "$3"
    return
  fi
  "$harness/volume.py" folder --build "$1" --as "make run VOLUME=$2" -- "$(expand_home "$2")" "$3"
}

# Seconds the firmware may take to boot, list FOLDER and reset: OVMF's
# console is the slowest at about 4 ms a root entry (bench/VOLUMES.md),
# walking the entries below the root is cheaper; four times that, and
# the boot's two minutes.
boot_seconds() { # FOLDER
  local root=0 all=0
  if [ -n "$1" ]; then
    root=$(find -L "$(expand_home "$1")" -mindepth 1 -maxdepth 1 -printf . | wc -c)
    all=$(find -L "$(expand_home "$1")" -mindepth 1 -printf . | wc -c)
  fi
  echo $((120 + root * 16 / 1000 + all * 2 / 1000))
}

check() { # ARCH FIRMWARE
  local problem
  problem=$(kinds check "$1" "$2") || { echo "make run: $problem" >&2; exit 2; }
}

case "${1:-}" in
  --default-firmware)
    kinds default "$2"
    exit 0 ;;
  --check)
    check "$2" "$3"
    exit 0 ;;
  --volume)
    volume "$2" "$3" "$4"
    exit 0 ;;
esac
build=$1 arch=$2 firmware=${3:-$(kinds default "$2")} folder=${4:-}
check "$arch" "$firmware"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

volume "$build" "$folder" "$work/data.img"
"$harness/boot.py" --kind "$arch-$firmware" --build "$build" --show --status dirlist \
  --timeout "$(boot_seconds "$folder")" "$work/data.img" -- "run dirlist" "status dirlist" \
  "run coldreset" || { echo "make run: coldreset did not reset the platform" >&2; exit 1; }
echo "coldreset reset the platform: QEMU ended"
