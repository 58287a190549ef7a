#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# boot.sh --firmware KIND [options] DISK... [-- STEP...]: boots a firmware
# kind (harness/kinds.sh) under QEMU (TCG, headless) with the disk images
# attached in that order, and has its shell carry out the STEPs:
#   run NAME      start NAME.efi from the tools' volume
#   status LABEL  print "LABEL-status S", S the last image's status as the
#                 shell shows it
#   echo TEXT     print TEXT
#   raw LINE      LINE to the shell as it is
# With steps, the tools (the images of --build for KIND's architecture, and
# for EDK2 the startup.nsh that holds the steps) go on a volume of their own
# after the disks. The waits a person would skip are skipped: a key stops
# EDK2's countdown to startup.nsh and U-Boot's to its autoboot.
#   --build DIR     the build folder
#   --tools-on N    put the tools into disk N instead
#   --added FILE    write FILE the volume description items (see
#                   fatimage.sh) of what went into disk N, as files of
#                   their sizes
#   --secure        the Secure Boot variant, with the test keys
#   --log FILE      the firmware console as it came (escape sequences kept)
#   --show          copy the console to the terminal as it comes
#   --until TEXT    stop as soon as the console has shown TEXT (a basic regex)
#   --screenshot PNG  with --until: first save the graphical console as PNG
#   --stamps FILE   every console line, stamped with the host's time of arrival
#   --timeout SEC   give up after SEC seconds (default 120)
# Exit status: 0 when the platform reset (QEMU ends on it), 3 when TEXT was
# shown, 124 on timeout.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib.sh"
source "$here/kinds.sh"
trap '' PIPE # a write to a QEMU that has just ended fails; it must not kill us

kind= build= tools_on= added= secure= log= show= until= screenshot= stamps= timeout=120
disks_given=() steps=()
while [ $# -gt 0 ]; do
  case "$1" in
    --firmware) kind=$2; shift ;;
    --build) build=$2; shift ;;
    --tools-on) tools_on=$2; shift ;;
    --added) added=$2; shift ;;
    --secure) secure=1 ;;
    --log) log=$2; shift ;;
    --show) show=1 ;;
    --until) until=$2; shift ;;
    --screenshot) screenshot=$(realpath "$2"); shift ;;
    --stamps) stamps=$2; shift ;;
    --timeout) timeout=$2; shift ;;
    --) shift; steps=("$@"); break ;;
    -*) die "unknown option $1" ;;
    *) disks_given+=("$1") ;;
  esac
  shift
done
firmware_kind "$kind" || die "no firmware kind '$kind'; the kinds: $(firmware_kinds | xargs)"
[ ${#disks_given[@]} -gt 0 ] || die "no disk image given"
if [ -n "$secure" ]; then
  [ -n "$secure_code" ] || die "$kind has no Secure Boot variant"
  code=$secure_code vars=$secure_vars machine=${secure_machine:-$machine}
fi

work=$(mktemp -d)
qemu_pid= tail_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
  [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "$log" ] || log=$work/console

# The tools and the steps: the tools' volume description (for EDK2 with the
# startup.nsh that holds the steps), and the lines to type (for U-Boot).
place_tools() {
  local i=${tools_on:-${#disks_given[@]}} item name source tool
  shell_script "$i" "${steps[@]}" >"$work/script"
  for tool in dirlist coldreset; do
    echo "copy $tool.efi $(manifest "$build" "image.$arch.$tool")"
  done >"$work/tools.vol"
  if [ "$shell" = edk2 ]; then
    echo "copy startup.nsh $work/script" >>"$work/tools.vol"
  else
    mv "$work/script" "$work/typed"
  fi
  if [ -z "$tools_on" ]; then
    "$here/fatimage.sh" "$work/tools.vol" "$work/tools.img"
    disks_given+=("$work/tools.img")
  else
    while read -r item name source; do
      mcopy -i "${disks_given[$tools_on]}" "$source" "::$name"
    done <"$work/tools.vol"
  fi
  [ -z "$added" ] || while read -r item name source; do
    echo "file $name $(stat -c %s "$source")"
  done <"$work/tools.vol" >"$added"
}
: >"$work/typed"
[ ${#steps[@]} -eq 0 ] || place_tools

args=(-accel tcg -machine "$machine" -m 256 -display none -serial stdio
      -monitor "pipe:$work/monitor" -net none -no-reboot $no_wait)
[ -z "$cpu" ] || args+=(-cpu "$cpu")
[[ $machine != *smm=on* ]] || args+=(-global driver=cfi.pflash01,property=secure,value=on)
if [ -n "$bios" ]; then
  args+=(-bios "$bios")
else
  cp "$vars" "$work/vars.fd"
  args+=(-drive "if=pflash,format=raw,readonly=on,file=$code"
         -drive "if=pflash,format=raw,file=$work/vars.fd")
fi
for i in "${!disks_given[@]}"; do
  read -ra disk <<<"$(disk_args "$i" "${disks_given[$i]}")"
  args+=("${disk[@]}")
done

mkfifo "$work/keys" "$work/monitor.in" "$work/monitor.out"
: >"$log"
if [ -n "$stamps" ]; then
  "qemu-system-$qemu" "${args[@]}" <"$work/keys" > >(tee "$log" | ts '%.s' >"$stamps") 2>&1 &
else
  "qemu-system-$qemu" "${args[@]}" <"$work/keys" >"$log" 2>&1 &
fi
qemu_pid=$!
# Read-write opens of the pipes never block, even if QEMU failed to start;
# the console input stays connected while we hold it.
exec 3<>"$work/keys" 4<>"$work/monitor.in" 5<>"$work/monitor.out"
if [ -n "$show" ]; then
  tail -f --pid="$qemu_pid" "$log" &
  tail_pid=$!
fi

mapfile -t typed <"$work/typed"

# U-Boot takes each typed line at its prompt: the next goes in once the
# console shows one prompt more than lines typed.
type_next() {
  local prompts
  prompts=$(console_text "$log" | awk '/^=> / { n++ } END { print n + 0 }')
  if [ "$prompts" -gt "$next" ]; then
    printf '%s\r' "${typed[$next]}" >&3 || true
    next=$((next + 1))
  fi
}

deadline=$((SECONDS + timeout)) pressed= next=0
while kill -0 "$qemu_pid" 2>/dev/null; do
  if [ -z "$pressed" ] && console_has "$log" "$countdown"; then
    printf ' ' >&3 || true
    pressed=1
  fi
  [ -z "$pressed" ] || [ "$next" -ge ${#typed[@]} ] || type_next
  if [ -n "$until" ] && console_has "$log" "$until"; then
    sleep 0.5 # let the rest of that line arrive, on both consoles
    if [ -n "$screenshot" ]; then
      echo "screendump $screenshot -f png" >&4 || true
      timeout 10 grep -q -m 1 "screendump" <&5 || true
      sleep 1
    fi
    exit 3
  fi
  [ $SECONDS -lt $deadline ] || exit 124
  sleep 0.1
done
wait "$qemu_pid" || die "QEMU failed: $(tail -n 3 "$log")"
[ -n "$tail_pid" ] && wait "$tail_pid" || true
exit 0
