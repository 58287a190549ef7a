#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The one-line errors of the volume builder, make run and the signer, that
# a user's folder is only read, and that its links are followed. Run by CTest: scripts_test.sh BUILD_DIR.
set -uo pipefail
scripts=$(cd "$(dirname "$0")/../scripts" && pwd)
harness=$(cd "$(dirname "$0")/../harness" && pwd)
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# expect_error NAME PATTERN COMMAND...: COMMAND fails with one line matching PATTERN.
expect_error() {
  local name=$1 pattern=$2 out status=0
  shift 2
  out=$("$@" 2>&1 >/dev/null) || status=$?
  if [ "$status" -ne 0 ] && [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] &&
     [[ $out =~ $pattern ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name: status $status, said: $out"
  fi
}

folder() { # a fresh copy of a small folder, with EXTRA made by the caller
  rm -rf "$work/f"
  mkdir -p "$work/f/sub"
  echo data >"$work/f/sub/file.txt"
}

folder
expect_error "missing folder" "$work/none: no such folder" \
  "$harness/fatimage.sh" --folder "$work/none" "$work/v.img"
expect_error "a file for a folder" "f/sub/file.txt: not a folder" \
  "$harness/fatimage.sh" --folder "$work/f/sub/file.txt" "$work/v.img"
# Links that cannot be followed: NAME TARGET (in f/sub) and what is said.
while read -r name target said; do
  folder
  ln -s "$target" "$work/f/sub/$name"
  expect_error "link $name -> $target" "f/sub/$name: $said$" \
    "$harness/fatimage.sh" --folder "$work/f" "$work/v.img"
done <<'LINKS'
dangling  nothing     a link to nothing
self      self        a link loop
up        ..          a link loop
root      ../..       a link loop
LINKS
for name in 'a:b' 'a*b' 'a?b' 'a"b' 'a<b' 'a|b' 'a\b' '...' 'trailing.' 'trailing '; do
  folder
  : >"$work/f/sub/$name"
  expect_error "name '$name'" "f/sub/.*a name FAT cannot hold" \
    "$harness/fatimage.sh" --folder "$work/f" "$work/v.img"
done
folder
: >"$work/f/sub/FILE.TXT"
expect_error "names differing in case" "beside another that differs only in case" \
  "$harness/fatimage.sh" --folder "$work/f" "$work/v.img"
folder
truncate -s 4294967296 "$work/f/sub/huge"
expect_error "4 GiB file" "f/sub/huge: too large for FAT32" \
  "$harness/fatimage.sh" --folder "$work/f" "$work/v.img"

folder
before=$(find "$work/f" -printf '%p %s %T@ %m\n' | sort)
if "$harness/fatimage.sh" --folder "$work/f" "$work/v.img" &&
   [ "$(mdir -i "$work/v.img" -b ::/sub)" = "::/sub/file.txt" ] &&
   [ "$before" = "$(find "$work/f" -printf '%p %s %T@ %m\n' | sort)" ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL folder copied whole and unchanged"
fi

# Links are followed: a link to a file gives that file, a link to a folder
# (here outside the folder, by a relative and an absolute path) its contents.
folder
mkdir -p "$work/elsewhere/inner"
echo more >"$work/elsewhere/inner/more.txt"
ln -s sub/file.txt "$work/f/file-link"
ln -s ../elsewhere "$work/f/folder-link"
ln -s "$work/elsewhere/inner" "$work/f/sub/absolute-link"
if "$harness/fatimage.sh" --folder "$work/f" "$work/v.img" &&
   [ "$(mtype -i "$work/v.img" ::/file-link)" = data ] &&
   [ "$(mtype -i "$work/v.img" ::/folder-link/inner/more.txt)" = more ] &&
   [ "$(mtype -i "$work/v.img" ::/sub/absolute-link/more.txt)" = more ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL links followed: $(mdir -i "$work/v.img" -/ -b :: 2>&1 | tr '\n' ' ')"
fi

# make run's choice of firmware: checked before anything is built.
tree=$(cd "$scripts/.." && pwd)
while read -r arch firmware said; do
  expect_error "make run ARCH=$arch FIRMWARE=$firmware" "$said" \
    make -s -C "$tree" run ARCH="$arch" FIRMWARE="$firmware" BUILD="$work/never"
done <<'CHOICES'
sparc edk2   unknown ARCH 'sparc'; the valid ones: aa64 arm ia32 riscv64 x64\.
x64   ovmf   unknown FIRMWARE 'ovmf'; the valid ones: edk2 opensbi uboot\.
x64   opensbi  no FIRMWARE 'opensbi' for ARCH 'x64'; the valid ones for x64: edk2 uboot\.
CHOICES
# Without FIRMWARE=, EDK2 where it runs the architecture, else U-Boot.
for choice in x64:edk2 arm:edk2 riscv64:uboot; do
  said=$(make -n -s -C "$tree" run ARCH="${choice%%:*}" BUILD="$work/never" | grep 'run\.sh')
  if [[ $said == *" ${choice%%:*} ${choice#*:}"* ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL make run ARCH=${choice%%:*} took not FIRMWARE=${choice#*:}: $said"
  fi
done
if [ -e "$work/never" ]; then
  failed=$((failed + 1))
  echo "FAIL a refused make run built something"
else
  passed=$((passed + 1))
fi

images=("$build/dirlist.efi" "$build/coldreset.efi")
cert=/usr/share/ovmf/PkKek-1-snakeoil.pem
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/own.key" -out "$work/own.pem" \
  -subj /CN=test -days 1 2>/dev/null
expect_error "no key" "no KEY given" "$scripts/sign.sh" "" "$cert" "$work/out" "${images[@]}"
expect_error "no certificate" "no CERT given" \
  "$scripts/sign.sh" "$work/own.key" "" "$work/out" "${images[@]}"
expect_error "missing key" "$work/none.key: key missing or unreadable" \
  "$scripts/sign.sh" "$work/none.key" "$cert" "$work/out" "${images[@]}"
expect_error "missing certificate" "$work/none.pem: certificate missing or unreadable" \
  "$scripts/sign.sh" "$work/own.key" "$work/none.pem" "$work/out" "${images[@]}"
expect_error "not a certificate" "$work/own.key: not a PEM certificate" \
  "$scripts/sign.sh" "$work/own.key" "$work/own.key" "$work/out" "${images[@]}"
# A key that does not match the certificate: a stale signed image from an
# earlier run must not survive either.
"$scripts/sign.sh" "$work/own.key" "$work/own.pem" "$work/out" "${images[@]}" >/dev/null
expect_error "mismatched key" "signing failed" \
  "$scripts/sign.sh" "$work/own.key" "$cert" "$work/out" "${images[@]}"
if [ -z "$(ls -A "$work/out")" ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL images left after a failed signing: $(ls "$work/out")"
fi

# Signing keeps every image's SBAT metadata byte for byte: sbsign only adds
# the signature after the sections.
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
section_data() { # IMAGE NAME: what section NAME holds, its first VirtualSize bytes
  local pe count table entry i
  pe=$(u32 "$1" 60)
  count=$(u16 "$1" $((pe + 6)))
  table=$((pe + 24 + $(u16 "$1" $((pe + 20)))))
  for ((i = 0; i < count; i++)); do
    entry=$((table + 40 * i))
    if [ "$(tail -c +$((entry + 1)) "$1" | head -c 8 | tr -d '\0')" = "$2" ]; then
      tail -c +$(($(u32 "$1" $((entry + 20))) + 1)) "$1" | head -c "$(u32 "$1" $((entry + 8)))"
      return
    fi
  done
  return 1
}
mkdir "$work/every"
source "$scripts/lib.sh"
for arch in $(manifest "$build" arches); do
  for tool in dirlist coldreset; do
    cp "$(manifest "$build" "image.$arch.$tool")" "$work/every/$tool$arch.efi"
  done
done
"$scripts/sign.sh" "$work/own.key" "$work/own.pem" "$work/signed" "$work/every"/*.efi >/dev/null
for image in "$work/every"/*.efi; do
  signed=$work/signed/$(basename "$image")
  section_data "$image" .sbat >"$work/sbat" && section_data "$signed" .sbat >"$work/signed-sbat"
  if [ -s "$work/sbat" ] && cmp -s "$work/sbat" "$work/signed-sbat" &&
     sbverify --cert "$work/own.pem" "$signed" >/dev/null 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $(basename "$image"): signed, its .sbat differs or its signature fails"
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
