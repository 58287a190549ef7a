#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install_test.sh BUILD VERSION: the Debian package that package.deb built,
# installed, upgraded, reconfigured, removed and purged by dpkg itself in
# a staged root of its own (dpkg --root, its maintainer scripts run outside
# it with DPKG_ROOT, under fakeroot: no chroot, no namespace, nothing of
# this machine's touched). Where the root has the Machine Owner Key of DKMS
# (made with DKMS's own command, where DKMS looks for it), the images of
# each platform whose GRUB is installed are signed with it into
# /var/lib/uefi-dirlist-tools/: they verify with its certificate, and
# they are what the GRUB entries start; without it, none, and the entries
# start the packaged images. An upgrade signs them again, with the key as
# it is then; so does the postinst run as dpkg-reconfigure runs it; removing
# the package removes them, purging it leaves nothing; dpkg -V finds no
# file of the package changed; a package that adds signed images beside
# ours has the entries made again.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$tree_top/scripts/lib.sh"
build=$(cd "$1" && pwd) version=$2
work=$build/install-test
source "$here/root.sh"
copies=/var/lib/$package

# dkms_key [KEY CERT]: the key as DKMS 3.0 makes it when it first signs a
# module (its command, word for word), at KEY and CERT in the root (DKMS's
# default paths if none).
dkms_key() {
  local key=$root${1:-/var/lib/dkms/mok.key} cert=$root${2:-/var/lib/dkms/mok.pub}
  mkdir -p "$(dirname "$key")" "$(dirname "$cert")"
  openssl req -new -x509 -nodes -days 36500 -subj "/CN=DKMS module signing key" \
    -newkey rsa:2048 -keyout "$key" \
    -outform DER -out "$cert" >/dev/null 2>&1
}

# signed CERT IMAGE...: the signed copies are the IMAGEs (dirlistx64.efi)
# and no more, and each verifies with the certificate CERT (in the root,
# DER), and with no other.
signed() {
  local cert=$1 image
  shift
  openssl x509 -inform DER -in "$root$cert" -out "$work/cert.pem" &&
    openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=other" -days 1 \
      -keyout "$work/other.key" -out "$work/other.pem" 2>/dev/null || return 1
  [ "$(ls "$root$copies" 2>/dev/null | xargs)" = "$(printf '%s\n' "$@" | sort | xargs)" ] ||
    { echo "copies: $(ls "$root$copies" 2>&1 | xargs), not $*"; return 1; }
  for image in "$@"; do
    sbverify --cert "$work/cert.pem" "$root$copies/$image" >/dev/null 2>&1 ||
      { echo "$image does not verify with $cert"; return 1; }
    ! sbverify --cert "$work/other.pem" "$root$copies/$image" >/dev/null 2>&1 ||
      { echo "$image verifies with another certificate"; return 1; }
  done
}
no_copies() {
  [ ! -e "$root$copies" ] || { echo "copies: $(ls "$root$copies" | xargs)"; return 1; }
}

# says LINE: the maintainer scripts said LINE, and no other line.
says() {
  [ "$(grep "^$package: " "$work/said")" = "$package: $1" ] || { cat "$work/said"; return 1; }
}
verified() {
  [ -z "$(PATH=$bin:$PATH fakeroot dpkg --root="$root" --verify "$package" 2>&1)" ] ||
    { PATH=$bin:$PATH fakeroot dpkg --root="$root" --verify "$package"; return 1; }
}

copies_of() { # IMAGE...: their paths as the copies
  local image text=
  for image in "$@"; do text="$text $copies/$image"; done
  echo "${text# }"
}
x64="dirlistx64.efi coldresetx64.efi"
aa64="dirlistaa64.efi coldresetaa64.efi"

no_key() {
  fresh x86_64 && install_deb && no_copies && starts $lib/dirlistx64.efi $lib/coldresetx64.efi &&
    [ -z "$(grep "^$package: " "$work/said")" ] && verified
}
default_key() {
  fresh x86_64 && dkms_key && install_deb && signed /var/lib/dkms/mok.pub $x64 &&
    says "signed with the DKMS key /var/lib/dkms/mok.key: $(copies_of $x64)" &&
    starts $(copies_of $x64) && verified
}
# conf_key FILE...: the key each FILE of /etc/dkms names, the last one's used.
conf_key() {
  local file n=0
  fresh x86_64
  for file in "$@"; do
    n=$((n + 1))
    mkdir -p "$root/etc/dkms/$(dirname "$file")"
    printf 'mok_signing_key="/etc/mok/%s.key"\nmok_certificate="/etc/mok/%s.der"\n' "$n" "$n" \
      >"$root/etc/dkms/$file"
    dkms_key "/etc/mok/$n.key" "/etc/mok/$n.der"
  done
  dkms_key # DKMS's default, which the settings override
  install_deb && signed "/etc/mok/$n.der" $x64 && starts $(copies_of $x64)
}
two_platforms() {
  fresh x86_64 arm64 && dkms_key && install_deb && signed /var/lib/dkms/mok.pub $x64 $aa64 &&
    starts $(copies_of $x64 $aa64)
}
no_grub_for_efi() {
  fresh && dkms_key && install_deb && no_copies && [ -z "$(grep "^$package: " "$work/said")" ]
}
# A new key, then the package again (as an upgrade, its postinst configure
# given the version installed): signed with the new key.
upgrade() {
  fresh x86_64 && dkms_key && install_deb && rm -r "$root/var/lib/dkms" && dkms_key &&
    install_deb && grep -q "^Unpacking $package ($version) over ($version)" "$work/said" &&
    signed /var/lib/dkms/mok.pub $x64 && verified
}
# The key made after the install: the postinst, run as dpkg-reconfigure
# runs it, signs the images.
reconfigure() {
  fresh x86_64 && install_deb && no_copies && dkms_key &&
    DPKG_ROOT=$root PATH=$bin:$PATH fakeroot sh "$root/var/lib/dpkg/info/$package.postinst" \
      configure "$version" >"$work/said" 2>&1 &&
    signed /var/lib/dkms/mok.pub $x64 && starts $(copies_of $x64)
}
# Without sbsign: one line of what to install, and the packaged images.
no_sbsign() {
  commands_without "$work/no-sbsign" sbsign
  fresh x86_64 && dkms_key && path=$bin:$work/no-sbsign install_deb && no_copies &&
    says "to sign the images with the DKMS key /var/lib/dkms/mok.key, install sbsigntool and openssl, then run dpkg-reconfigure $package"
}
removed() {
  fresh x86_64 && dkms_key && install_deb && dpkg_root --remove "$package" && no_copies
}
# Purged: the root holds what it held before, but dpkg's own records.
purged() {
  fresh x86_64 && dkms_key && (cd "$root" && find . | sort) >"$work/before" && install_deb &&
    dpkg_root --purge "$package" || return 1
  ! diff "$work/before" <(cd "$root" && find . | sort) | grep '^[<>]' | grep -v ' ./var/lib/dpkg/'
}
# A package that puts a signed image beside ours: dpkg runs our trigger,
# the copies are made again, and the entries start that image.
triggered() {
  local other=$work/other
  mkdir -p "$other/DEBIAN" "$other$lib"
  printf 'Package: other-signed\nVersion: 1\nArchitecture: all\nMaintainer: nobody <n@example.org>\nDescription: a signed image\n' \
    >"$other/DEBIAN/control"
  cp "$(manifest "$build" image.x64.dirlist)" "$other$lib/dirlistx64.efi.signed"
  dpkg-deb --root-owner-group --build "$other" "$work/other.deb" >/dev/null &&
    fresh x86_64 && dkms_key && install_deb && rm -r "$root$copies" && dpkg_root --install "$work/other.deb" &&
    grep -q "^Processing triggers for $package" "$work/said" && signed /var/lib/dkms/mok.pub $x64 &&
    starts $lib/dirlistx64.efi.signed $copies/coldresetx64.efi
}

check "no DKMS key: no copies, the entries start the packaged images" no_key
check "the DKMS key where DKMS makes it: copies that verify, started by the entries" default_key
check "the key framework.conf names" conf_key framework.conf
check "a framework.conf.d file's key over framework.conf's" \
  conf_key framework.conf framework.conf.d/signing.conf
check "the later of two framework.conf.d files" \
  conf_key framework.conf.d/a.conf framework.conf.d/b.conf
check "GRUB for x86-64 and arm64: both platforms' copies" two_platforms
check "no GRUB for EFI: no copies, and nothing said" no_grub_for_efi
check "an upgrade signs again, with the key of the time" upgrade
check "dpkg-reconfigure after the key is made: copies" reconfigure
check "no sbsign: one line of what to do, no copies" no_sbsign
check "removed: no copies" removed
check "purged: nothing left" purged
check "a signed image added beside ours: the trigger, and the entries start it" triggered
summary
