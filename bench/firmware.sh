#!/usr/bin/env bash
# firmware.sh BUILD_DIR: dirlist against the UEFI shell's own ls on OVMF,
# side by side in one boot per volume, three rounds each. Prints one line a
# measurement: VOLUME TOOL SECONDS, the best of the three rounds, timed on
# the host from the marker lines the shell echoes around each command.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../scripts
source "$scripts/lib.sh"
build=$1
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

measure() { # NAME LS_COMMAND COUNT [DIRS]
  local name=$1 ls=$2
  describe "$3" "${4:-}" >"$work/$name.vol"
  "$scripts/fatimage.sh" "$work/$name.vol" "$work/data.img"
  startup_script FS1 'for %r in 1 2 3' \
    'echo "@@ dirlist begin"' dirlist.efi 'echo "@@ dirlist end"' \
    'echo "@@ ls begin"' "$ls" 'echo "@@ ls end"' endfor coldreset.efi >"$work/startup.nsh"
  tools_items "$build" "$work/startup.nsh" >"$work/tools.vol"
  "$scripts/fatimage.sh" "$work/tools.vol" "$work/tools.img"
  "$scripts/boot.sh" --log "$work/log" --stamps "$work/stamps" --timeout 600 \
    "$work/data.img" "$work/tools.img" || die "$name: the boot did not end in a reset"
  sleep 1 # the last stamps
  console_text "$work/stamps" | awk -v name="$name" '
    match($0, /@@ [a-z]+ (begin|end)/) {
      split(substr($0, RSTART, RLENGTH), marker, " ")
      tool = marker[2]
      if (marker[3] == "begin") { start[tool] = $1; next }
      t = $1 - start[tool]
      if (!(tool in best) || t < best[tool]) best[tool] = t
      rounds[tool]++
    }
    END {
      if (rounds["dirlist"] != 3 || rounds["ls"] != 3) {
        print name ": rounds missing" > "/dev/stderr"
        exit 1
      }
      printf "%s dirlist %.3f\n%s ls %.3f\n", name, best["dirlist"], name, best["ls"]
    }'
}

for count in 100 400 1600; do
  measure "root-$count" 'ls FS0:\' "$count"
done
measure tree-1000 'ls -r FS0:\' 1000 20
