#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# benchmarks.sh BUILD_DIR: every benchmark; prints one table, writes it with the
# date and the machine's cores to bench/RESULTS.md, and plots the firmware
# timings in bench/firmware-timing.png. Exits 1 if an image is over budget.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib.sh"
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The smallest image at 512-byte file alignment: the headers, one section of
# code and the SBAT metadata's, 512 bytes each.
FLOOR=1536
# Each image's budget is its architecture's row's (cmake/arches.cmake), read
# from the manifest; BUDGET_REASONS says how they were reached.
BUDGET_REASONS="An image grows in steps of 512 bytes, its file alignment. Every
image carries its SBAT metadata in a section of its own, one step; and
dirlist's headers take a second step, for lld-link sizes them for every
section it was given (its variables, the SBAT text, the relocations it may
drop) and 512 bytes hold three. Beyond that, dirlist's code takes four
steps on x86-64, five on AArch64, and four and a relocation step on IA32;
on ARM32 three, one of constants (kept out of the code there) and one of
relocations. On RISC-V 64, whose headers elf2pe writes for the sections the
image has, the headers take one step, the code four and its constants one;
on LoongArch 64 (elf2pe's too) the headers one, the code five
(LoongArch has no 16-bit instructions, which RISC-V's code uses) and its
constants one."
# The firmware kinds whose shell's ls is measured (see harness/kinds.ini).
KINDS=(x64-edk2 aa64-edk2 arm-edk2 aa64-uboot)
# Those whose boot tests' starts and cases are timed (tests/boot/shared.py).
SHARING=(x64-edk2 ia32-edk2 aa64-edk2 arm-edk2)

echo "measuring the images, the cost per entry, then the firmware (a few minutes)" >&2
"$here/cost.sh" "$build" >"$work/cost"
"$here/boot_timing.sh" "$build" "${KINDS[@]}" >"$work/firmware"
"$here/starts.sh" "$build" "${SHARING[@]}" >"$work/starts"

over=
{
  echo "| Measure | dirlist | Against | Ratio |"
  echo "|---|---|---|---|"
  for arch in $(manifest "$build" arches); do
    for tool in $(manifest "$build" tools); do
      size=$(stat -c %s "$(manifest "$build" "image.$arch.$tool")")
      budget=$(manifest "$build" "arch.$arch.budget.$tool")
      verdict="within its budget of $budget B"
      if [ "$size" -gt "$budget" ]; then
        verdict="OVER its budget of $budget B"
        over=1
      fi
      echo "| $arch $tool.efi size | $size B | floor $FLOOR B | $(awk -v a="$size" \
        -v b="$FLOOR" 'BEGIN { printf "%.1f x", a / b }'), $verdict |"
    done
  done
  awk '
    { key = $1 ", " $2; t[key, $3] = $4; if (!(key in seen)) { seen[key] = 1; order[++n] = key } }
    END {
      for (i = 1; i <= n; i++) {
        v = order[i]; ls = v ~ /tree/ ? "ls -r" : "ls"
        printf "| %s: best of 3 | %.3f s | shell %s %.3f s | %.2f x |\n",
               v, t[v, "dirlist"], ls, t[v, "ls"], t[v, "dirlist"] / t[v, "ls"]
      }
    }' "$work/firmware"
  awk '
    { t[$1, $2] = $3; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
    END {
      for (i = 1; i <= n; i++) {
        k = order[i]
        printf "| %s boot tests: a start, to the first case | %.3f s | a listing alone %.3f s | %.2f x |\n",
               k, t[k, "start"], t[k, "alone"], t[k, "start"] / t[k, "alone"]
        printf "| %s boot tests: a listing case in a shared start | %.3f s | a listing alone %.3f s | %.2f x |\n",
               k, t[k, "case"], t[k, "alone"], t[k, "case"] / t[k, "alone"]
      }
    }' "$work/starts"
  awk '
    $2 == 1000 { first[$1] = $4 }
    $1 == "root" && $2 == 1000 { output = $5; other = $6 }
    { rows[++n] = $0 }
    END {
      for (i = 1; i <= n; i++) {
        split(rows[i], f, " ")
        printf "| own instructions per %s entry, %d entries | %.1f | %.1f at 1000 | %.2f x |\n",
               f[1], f[2], f[4], first[f[1]], f[4] / first[f[1]]
      }
      printf "| firmware calls per root entry | OutputString %.2f, others %.2f | | |\n",
             output, other
    }' "$work/cost"
} >"$work/table"

{
  echo "# Benchmark results"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m); \`make bench\` to reproduce."
  echo
  echo "$BUDGET_REASONS"
  echo
  cat "$work/table"
  echo
  echo "![dirlist and the shell's ls on each firmware](firmware-timing.png)"
} >"$here/RESULTS.md"
cat "$work/table"

# One row a volume: dirlist and ls on each kind, in the order of KINDS.
awk -v kinds="${KINDS[*]}" '
  { t[$1, $2, $3] = $4; if (!($2 in s)) { s[$2] = 1; o[++n] = $2 } }
  END {
    k = split(kinds, kind, " ")
    for (i = 1; i <= n; i++) {
      row = o[i]
      for (j = 1; j <= k; j++) row = row " " t[kind[j], o[i], "dirlist"] " " t[kind[j], o[i], "ls"]
      print row
    }
  }' "$work/firmware" >"$work/plot.dat"
series=()
for i in "${!KINDS[@]}"; do
  column=$((2 * i + 2))
  series+=("using $column title \"dirlist, ${KINDS[$i]}\""
           "using $((column + 1)) title \"shell ls, ${KINDS[$i]}\"")
done
# The first series names the file and puts the volumes under the bars.
plot="\"$work/plot.dat\" ${series[0]/using 2/using 2:xtic(1)}"
for s in "${series[@]:1}"; do
  plot+=", \"\" $s"
done
gnuplot <<PLOT
set terminal png size 900,480
set output "$here/firmware-timing.png"
set title "Listing under QEMU's TCG, best of 3 rounds (ls -r for the tree)"
set ylabel "seconds"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set key top left
plot $plot
PLOT

if [ -n "$over" ]; then
  echo "an image is over its budget" >&2
  exit 1
fi
