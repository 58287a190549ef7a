#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# boot_timing.sh BUILD_DIR KIND...: dirlist against the firmware shell's own
# ls on each firmware kind (see harness/kinds.ini): EDK2's on roots and a
# tree (ls -r), U-Boot's on roots; side by side in one boot per volume,
# three rounds each. Prints one line a measurement:
# KIND VOLUME TOOL SECONDS, the best of the three rounds, timed on the host
# from the marker lines the shell echoes around each command.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../scripts
source "$scripts/lib.sh"
source "$scripts/../harness/kinds.sh"
build=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A volume of COUNT files in the root, or of COUNT files in DIRS directories.
describe() { # COUNT [DIRS]
  echo "fat 32"
  if [ -z "${2:-}" ]; then
    echo "files / $1 1000"
  else
    for d in $(seq "$2"); do
      printf 'dir d%s\nfiles d%s %s 1000\n' "$d" "$d" $(($1 / $2))
    done
  fi
}

# The boot's steps: three rounds of dirlist and LS, each between marker
# lines, then coldreset. EDK2's shell loops over lines of startup.nsh;
# U-Boot's takes the loop on one line, the tools on disk 1.
rounds() { # KIND LS
  local kind=$1 ls=$2 disks run
  if [ "$(firmware_field "$kind" shell)" = edk2 ]; then
    printf '%s\n' "raw for %r in 1 2 3" "echo @@ dirlist begin" "run dirlist" \
      "echo @@ dirlist end" "echo @@ ls begin" "raw $ls" "echo @@ ls end" "raw endfor"
  else
    disks=$(firmware_field "$kind" disks)
    [ "$disks" != sata ] || disks=scsi
    run="load $disks 1 \${loadaddr} dirlist.efi; bootefi \${loadaddr}:\${filesize}"
    echo "raw for r in 1 2 3; do echo @@ dirlist begin; $run; echo @@ dirlist end;" \
      "echo @@ ls begin; $ls; echo @@ ls end; done"
  fi
  echo "run coldreset"
}

measure() { # KIND NAME LS_COMMAND COUNT [DIRS]
  local kind=$1 name=$2 ls=$3 steps
  describe "$4" "${5:-}" >"$work/$name.vol"
  "$scripts/../harness/fatimage.sh" "$work/$name.vol" "$work/data.img"
  mapfile -t steps < <(rounds "$kind" "$ls")
  "$scripts/../harness/boot.py" --firmware "$kind" --build "$build" --log "$work/log" \
    --stamps "$work/stamps" --timeout 600 "$work/data.img" -- "${steps[@]}" ||
    die "$kind $name: the boot did not end in a reset"
  # The marker lines the shell prints, not the typed line that names them.
  awk -v kind="$kind" -v name="$name" '
    $2 == "@@" && ($4 ~ /^(begin|end)/) {
      tool = $3
      if ($4 ~ /^begin/) { start[tool] = $1; next }
      t = $1 - start[tool]
      if (!(tool in best) || t < best[tool]) best[tool] = t
      rounds[tool]++
    }
    END {
      if (rounds["dirlist"] != 3 || rounds["ls"] != 3) {
        print kind " " name ": rounds missing" > "/dev/stderr"
        exit 1
      }
      printf "%s %s dirlist %.3f\n", kind, name, best["dirlist"]
      printf "%s %s ls %.3f\n", kind, name, best["ls"]
    }' "$work/stamps"
}

for kind in "$@"; do
  if [ "$(firmware_field "$kind" shell)" = edk2 ]; then
    for count in 100 400 1600; do
      measure "$kind" "root-$count" 'ls FS0:\' "$count"
    done
    measure "$kind" tree-1000 'ls -r FS0:\' 1000 20
  else
    # U-Boot's ls lists one folder: the roots alone.
    disks=$(firmware_field "$kind" disks)
    [ "$disks" != sata ] || disks=scsi
    for count in 100 400 1600; do
      measure "$kind" "root-$count" "ls $disks 0 /" "$count"
    done
  fi
done
