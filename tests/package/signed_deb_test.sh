#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# signed_deb_test.sh BUILD VERSION: the signing service's stand-in (what
# `make signed-deb` runs) on the packages package.deb built, with a key of
# the test's own: one signed package for each signing template, for its
# architecture, holding each image of that architecture as IMAGE.efi.signed,
# which verifies with the key's certificate; depending on this version of
# the package; lintian clean, its source package too. Installed beside the
# package, it is what the GRUB entries start. A template's files.json that
# asks for another kind of signature is refused, and nothing is made.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$tree_top/scripts/lib.sh"
build=$(cd "$1" && pwd) version=$2
work=$build/signed-deb-test
source "$here/root.sh"
out=$work/out
service=$tree_top/scripts/signing_service.py

openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=a distribution's key" -days 1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null || exit 1
"$service" "$work/key.pem" "$work/cert.pem" "$(dirname "$deb")" "$out" >"$work/service.log" 2>&1 ||
  { cat "$work/service.log"; echo "FAIL the signing service"; exit 1; }

# The signed packages, DEBIAN_ARCH EFI_ARCH a line: for each architecture
# that has a signing template.
signed_arches() {
  local arch debian_arch
  for arch in $(manifest "$build" arches); do
    debian_arch=$(manifest "$build" "arch.$arch.debian")
    [ ! -e "$(dirname "$deb")/$package-$debian_arch-signed-template_${version}_all.deb" ] ||
      echo "$debian_arch $arch"
  done
}

# signed_package DEBIAN_ARCH ARCH: its images, their signatures, its fields.
signed_package() {
  local name=$package-$1-signed tool files=() dir=$work/x/$1
  local signed=$out/${name}_1+${version}_$1.deb
  for tool in $(manifest "$build" tools); do files+=(".$lib/$tool$2.efi.signed"); done
  mkdir -p "$dir" && dpkg-deb --extract "$signed" "$dir" || return 1
  [ "$(cd "$dir" && find . -name '*.signed' | sort | xargs)" = "$(printf '%s\n' "${files[@]}" | sort | xargs)" ] ||
    { echo "$name holds $(cd "$dir" && find . -type f | xargs)"; return 1; }
  for file in "${files[@]}"; do
    sbverify --cert "$work/cert.pem" "$dir/$file" >/dev/null 2>&1 || { echo "$file: no signature"; return 1; }
  done
  [ "$(dpkg-deb --field "$signed" Architecture Depends)" = \
    "$(printf 'Architecture: %s\nDepends: %s (= %s)' "$1" "$package" "$version")" ] ||
    { dpkg-deb --field "$signed"; return 1; }
}
packages() {
  local line
  [ "$(signed_arches | wc -l)" -gt 0 ] &&
    [ "$(tail -n 1 "$work/service.log")" = "$(signed_arches |
      while read -r debian_arch _; do echo "$out/$package-$debian_arch-signed_1+${version}_$debian_arch.deb"; done | xargs)" ] ||
    { cat "$work/service.log"; return 1; }
  while read -r line; do
    signed_package $line || return 1
  done < <(signed_arches)
}

lintian_passes() {
  mkdir -p "$work/tmp"
  TMPDIR=$work/tmp lintian --fail-on error,warning "$out"/*.deb "$out"/*.dsc 2>&1 |
    grep -v '^running with root privileges'
  [ "${PIPESTATUS[0]}" -eq 0 ]
}

# Installed beside the package on a PC: the entries start the signed images.
installed() {
  fresh x86_64 && install_deb && dpkg_root --install "$out/$package-amd64-signed_1+${version}_amd64.deb" &&
    starts "$lib/dirlistx64.efi.signed" "$lib/coldresetx64.efi.signed"
}

# A template whose files.json asks for a kernel module's signature.
refuses_other_kinds() {
  local debs=$work/odd template=$package-amd64-signed-template said
  mkdir -p "$debs" && cp "$deb" "$debs/" &&
    dpkg-deb --raw-extract "$(dirname "$deb")/${template}_${version}_all.deb" "$work/odd-template" &&
    sed -i 's/"efi"/"linux-module"/' "$work/odd-template/usr/share/code-signing/$template/files.json" &&
    dpkg-deb --root-owner-group --build "$work/odd-template" "$debs/${template}_${version}_all.deb" >/dev/null ||
    return 1
  said=$("$service" "$work/key.pem" "$work/cert.pem" "$debs" "$work/odd-out" 2>&1) && return 1
  [ "$said" = "signing_service.py: usr/lib/$package/dirlistx64.efi: signature type linux-module, not efi" ] &&
    [ -z "$(ls "$work/odd-out")" ] || { echo "said: $said; made: $(ls "$work/odd-out")"; return 1; }
}

check "one signed package per template, its images signed" packages
check "lintian" lintian_passes
check "installed: the entries start its images" installed
check "another kind of signature: refused" refuses_other_kinds
summary
