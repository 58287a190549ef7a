#!/usr/bin/env bash
# boot.sh [options] DISK...: boots OVMF under QEMU (TCG, headless) with the
# disk images on SATA ports 0, 1, ..., in that order. Presses a key when the
# UEFI shell counts down to startup.nsh, so the script starts at once.
#   --log FILE     the firmware console as it came (escape sequences kept)
#   --show         copy the console to the terminal as it comes
#   --secure       the Secure-Boot-enforcing firmware with its test keys
#   --until TEXT   stop as soon as the console has shown TEXT (a basic regex)
#   --screenshot PNG  with --until: first save the graphical console as PNG
#   --stamps FILE  every console line, stamped with the host's time of arrival
#   --timeout SEC  give up after SEC seconds (default 120)
# Exit status: 0 when the platform reset (QEMU ends on it), 3 when TEXT was
# shown, 124 on timeout.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
trap '' PIPE # a write to a QEMU that has just ended fails; it must not kill us

ovmf=/usr/share/OVMF
code=$ovmf/OVMF_CODE_4M.fd vars=$ovmf/OVMF_VARS_4M.fd machine=q35
log= show= until= screenshot= stamps= timeout=120 disks=()
while [ $# -gt 0 ]; do
  case "$1" in
    --log) log=$2; shift ;;
    --show) show=1 ;;
    --secure) code=$ovmf/OVMF_CODE_4M.snakeoil.fd vars=$ovmf/OVMF_VARS_4M.snakeoil.fd
              machine=q35,smm=on ;;
    --until) until=$2; shift ;;
    --screenshot) screenshot=$(realpath "$2"); shift ;;
    --stamps) stamps=$2; shift ;;
    --timeout) timeout=$2; shift ;;
    -*) die "unknown option $1" ;;
    *) disks+=("$1") ;;
  esac
  shift
done
[ ${#disks[@]} -gt 0 ] || die "no disk image given"

work=$(mktemp -d)
qemu= tail=
cleanup() {
  [ -n "$qemu" ] && kill "$qemu" 2>/dev/null || true
  [ -n "$tail" ] && kill "$tail" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "$log" ] || log=$work/console
cp "$vars" "$work/vars.fd"
mkfifo "$work/keys" "$work/monitor.in" "$work/monitor.out"

args=(-accel tcg -machine "$machine" -m 256 -display none -serial stdio
      -monitor "pipe:$work/monitor" -net none -no-reboot)
[ "$machine" = q35 ] || args+=(-global driver=cfi.pflash01,property=secure,value=on)
args+=(-drive "if=pflash,format=raw,readonly=on,file=$code"
       -drive "if=pflash,format=raw,file=$work/vars.fd")
for i in "${!disks[@]}"; do
  args+=(-drive "if=none,id=disk$i,format=raw,file=${disks[$i]}"
         -device "ide-hd,drive=disk$i,bus=ide.$i")
done

: >"$log"
if [ -n "$stamps" ]; then
  qemu-system-x86_64 "${args[@]}" <"$work/keys" > >(tee "$log" | ts '%.s' >"$stamps") 2>&1 &
else
  qemu-system-x86_64 "${args[@]}" <"$work/keys" >"$log" 2>&1 &
fi
qemu=$!
# Read-write opens of the pipes never block, even if QEMU failed to start;
# the console input stays connected while we hold it.
exec 3<>"$work/keys" 4<>"$work/monitor.in" 5<>"$work/monitor.out"
if [ -n "$show" ]; then
  tail -f --pid="$qemu" "$log" &
  tail=$!
fi

deadline=$((SECONDS + timeout)) pressed=
while kill -0 "$qemu" 2>/dev/null; do
  if [ -z "$pressed" ] && console_has "$log" "startup.nsh or any other key"; then
    printf ' ' >&3 || true
    pressed=1
  fi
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
wait "$qemu" || die "QEMU failed: $(tail -n 3 "$log")"
[ -n "$tail" ] && wait "$tail" || true
exit 0
