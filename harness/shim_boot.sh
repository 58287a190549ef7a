#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shim_boot.sh [--other-key] ARCH IMAGE VARSTORE: boots the dirlist IMAGE
# under Secure Boot through Debian's Microsoft-signed shim, on ARCH's EDK2
# (x64: OVMF, aa64: AAVMF) with Debian's Microsoft-keyed variable store, to
# whose db the program VARSTORE has added the ovmf package's test
# certificate. IMAGE is signed with the test key, or with --other-key with a
# throwaway one, which shim must refuse. shim takes only an image with an
# .sbat section and no section that has a size in memory but none in the
# file. Prints the console as text; exit status 0 when dirlist's totals
# (with --other-key: shim's refusal) appear, 1 otherwise.
# The shim packages are downloaded once, unpacked into SHIM_DIR (default
# /tmp/shim-signed), never installed; for aa64 apt must know arm64.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib.sh"
source "$here/../scripts/firmware.sh"

other_key=
[ "${1:-}" != --other-key ] || { other_key=1; shift; }
[ $# -eq 3 ] || die "usage: shim_boot.sh [--other-key] x64|aa64 IMAGE VARSTORE"
arch=$1 image=$2 varstore=$3
test_cert=/usr/share/ovmf/PkKek-1-snakeoil.pem test_key=/usr/share/ovmf/PkKek-1-snakeoil.key
# The kind's machine and disks; its code and store are replaced below.
firmware_kind "$arch-edk2" || die "no ARCH '$arch'; the valid ones: x64 aa64"
machine=${secure_machine:-$machine}
case "$arch" in
  x64) debian_arch=amd64 code=/usr/share/OVMF/OVMF_CODE_4M.secboot.fd
       ms_vars=/usr/share/OVMF/OVMF_VARS_4M.ms.fd ;;
  aa64) debian_arch=arm64 code=/usr/share/AAVMF/AAVMF_CODE.fd
        ms_vars=/usr/share/AAVMF/AAVMF_VARS.ms.fd ;;
  *) die "no ARCH '$arch'; the valid ones: x64 aa64" ;;
esac
shim_dir=${SHIM_DIR:-/tmp/shim-signed}

work=$(mktemp -d)
qemu_pid=
cleanup() {
  [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shim and its helpers, as the Debian archive has them for ARCH.
fetch_shim() {
  [ ! -e "$shim_dir/usr/lib/shim/shim$arch.efi.signed" ] || return 0
  if [ "$debian_arch" != "$(dpkg --print-architecture)" ] &&
    ! dpkg --print-foreign-architectures | grep -qx "$debian_arch"; then
    die "apt knows no $debian_arch packages; run: dpkg --add-architecture $debian_arch && apt-get update"
  fi
  mkdir -p "$shim_dir/debs"
  (cd "$shim_dir/debs" &&
    apt-get -o APT::Sandbox::User=root download -q "shim-signed:$debian_arch" "shim-helpers-$debian_arch-signed:$debian_arch") ||
    die "cannot download shim for $debian_arch"
  for deb in "$shim_dir"/debs/*_"$debian_arch".deb; do
    dpkg-deb -x "$deb" "$shim_dir"
  done
}

sign() { # OUT
  local key=$work/key.pem cert=$test_cert
  if [ -n "$other_key" ]; then
    cert=$work/other.pem
    openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=throwaway -days 1 \
      -keyout "$key" -out "$cert" 2>/dev/null
  else
    openssl rsa -in "$test_key" -passin pass:snakeoil -out "$key" 2>/dev/null
  fi
  sbsign --key "$key" --cert "$cert" --output "$1" "$image" >/dev/null 2>&1 ||
    die "$image: signing failed"
}

# The listed volume first: dirlist lists the first one the firmware reports.
make_disks() {
  local esp=$work/esp.img data=$work/data.img
  mkfs.fat -C -n DATA "$data" 4096 >/dev/null
  printf 'hello\n' >"$work/hello.txt"
  head -c 3000 /dev/zero >"$work/zeros.bin"
  mcopy -i "$data" "$work/hello.txt" "$work/zeros.bin" ::/
  mmd -i "$data" ::/sub
  mcopy -i "$data" "$work/hello.txt" ::/sub/inner.txt
  mkfs.fat -C -n ESP "$esp" 8192 >/dev/null
  mmd -i "$esp" ::/EFI ::/EFI/BOOT
  mcopy -i "$esp" "$shim_dir/usr/lib/shim/shim$arch.efi.signed" "::/EFI/BOOT/$(boot_file "$arch")"
  sign "$work/second.efi"
  mcopy -i "$esp" "$work/second.efi" "::/EFI/BOOT/grub$arch.efi" # shim's second stage
}

fetch_shim
"$varstore" "$ms_vars" "$work/vars.fd" --append-db "$test_cert"
make_disks
expected="Total size"
[ -z "$other_key" ] || expected="Verification failed"
read -ra wait_args <<<"$no_wait"
qemu_args=(-machine "$machine" -m 256 -display none -serial stdio -net none -no-reboot
  "${wait_args[@]}" -drive "if=pflash,format=raw,readonly=on,file=$code"
  -drive "if=pflash,format=raw,file=$work/vars.fd")
for disk in 0:data.img 1:esp.img; do
  read -ra disk_arg <<<"$(disk_args "${disk%%:*}" "$work/${disk#*:}")"
  qemu_args+=("${disk_arg[@]}")
done
[ -z "$cpu" ] || qemu_args+=(-cpu "$cpu")
[[ $machine != *smm=on* ]] || qemu_args+=(-global driver=cfi.pflash01,property=secure,value=on)
"qemu-system-$qemu" "${qemu_args[@]}" </dev/null >"$work/console" 2>&1 &
qemu_pid=$!
status=1
for _ in $(seq 1200); do
  if console_has "$work/console" "$expected"; then status=0; break; fi
  kill -0 "$qemu_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 0.5 # the rest of the report's last line
console_text "$work/console"
echo
exit $status
