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
harness=$here/../harness
source "$scripts/lib.sh"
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

# The boot's steps: three rounds of dirlist and the shell's LS of the data
# volume (disk 0), each between marker lines, then coldreset.
rounds() { # LS
  printf '%s\n' "repeat 3" "echo @@ dirlist begin" "run dirlist" "echo @@ dirlist end" \
    "echo @@ ls begin" "$1 0" "echo @@ ls end" "end" "run coldreset"
}

measure() { # KIND NAME LS_STEP COUNT [DIRS]
  local kind=$1 name=$2 ls=$3 steps
  describe "$4" "${5:-}" >"$work/$name.vol"
  "$harness/volume.py" make "$work/$name.vol" "$work/data.img"
  mapfile -t steps < <(rounds "$ls")
  "$harness/boot.py" --kind "$kind" --build "$build" --log "$work/log" \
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
  for count in 100 400 1600; do
    measure "$kind" "root-$count" ls "$count"
  done
  # U-Boot's ls lists one folder: the roots alone.
  if "$harness/kinds.py" takes "$kind" ls-tree; then
    measure "$kind" tree-1000 ls-tree 1000 20
  fi
done
