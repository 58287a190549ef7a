#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The one-line errors of the volume builder, make run and the signer, that
# a user's folder is only read, and that its links are followed. Run by CTest: scripts_test.sh BUILD_DIR.
set -uo pipefail
scripts=$(cd "$(dirname "$0")/../scripts" && pwd)
harness=$(cd "$(dirname "$0")/../harness" && pwd)
build=$1
source "$scripts/lib.sh"
FATWRITE=$(manifest "$build" tool.fatwrite) || exit 1
export FATWRITE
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
truncate -s 4294967295 "$work/f/sub/largest"
if "$harness/fatimage.sh" --folder "$work/f" "$work/v.img" &&
   [ "$(mdir -i "$work/v.img" ::/sub/largest | awk '$1 == "largest" { print $2 }')" = 4294967295 ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL a file of 4 GiB - 1"
fi
rm -f "$work/v.img"
# A whole over what 512-byte sectors address (2 TiB), in files FAT can hold.
folder
for i in $(seq 513); do
  truncate -s 4294967295 "$work/f/sub/part$i"
done
expect_error "over 2 TiB" "f: too large for one FAT32 volume" \
  "$harness/fatimage.sh" --folder "$work/f" "$work/v.img"

# The slots of one folder, on each side of 65536: SHAPE NAME_FORMAT SLOTS_EACH
# (with "." and "..", a subfolder's own 2). A name in one case that is an
# 8.3 name takes one slot; one of under 14 characters in two cases, two.
fits() { # NAME COMMAND...: COMMAND succeeds
  local name=$1
  shift
  if "$@" >/dev/null 2>"$work/said"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name: $(cat "$work/said")"
  fi
}
while read -r shape format each; do
  rm -rf "$work/slots"
  top=$work/slots own=0
  [ "$shape" = root ] || top=$work/slots/sub own=2
  mkdir -p "$top"
  count=$(((65536 - own) / each))
  (cd "$top" && seq -f "$format" "$count" | xargs touch)
  fits "$count $shape entries of $each slots" \
    "$harness/fatimage.sh" --folder "$work/slots" "$work/v.img"
  touch "$top/$(printf "$format" 0)"
  expect_error "$((count + 1)) $shape entries of $each slots" \
    "${top#"$work"/}: too many entries for one FAT folder" \
    "$harness/fatimage.sh" --folder "$work/slots" "$work/v.img"
done <<'SLOTS'
root  F%07g      1
sub   F%07g      1
sub   Long-%05g  2
SLOTS
rm -rf "$work/slots"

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
arm   edk2   unknown ARCH 'arm'; the valid ones: aa64 ia32 x64\.
x64   ovmf   unknown FIRMWARE 'ovmf'; the valid ones: edk2 uboot\.
ia32  uboot  no FIRMWARE 'uboot' for ARCH 'ia32'; the valid ones for ia32: edk2\.
CHOICES
if [ -e "$work/never" ]; then
  failed=$((failed + 1))
  echo "FAIL a refused make run built something"
else
  passed=$((passed + 1))
fi

# make run VOLUME= takes any path a shell can name. Each path of the table
# (a leading ~ is $HOME, here a folder in the work folder) is a folder
# holding one file; run.sh's volume step must copy it. With a name that does
# not exist, make run itself must name the path whole, and make add its own
# line (a cmake that does nothing stands in for the build).
odd_paths() {
  printf '%s\n' "$work/my folder" "$work/it's" "$work/say \"hi\"" "$work/café 日本" \
    "~/home folder" "~" "$work/trailing " "$work/a\\b"
}
mkdir -p "$work/stub"
printf '#!/bin/sh\nexit 0\n' >"$work/stub/cmake"
chmod +x "$work/stub/cmake"
while IFS= read -r path; do
  real=$work/home${path#\~}
  [[ $path == "~"* ]] || real=$path
  mkdir -p "$real"
  echo odd >"$real/inside.txt"
  rm -f "$work/v.img"
  if HOME=$work/home "$scripts/run.sh" --volume "$build" "$path" "$work/v.img" &&
     [ "$(mtype -i "$work/v.img" ::/inside.txt)" = odd ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL VOLUME='$path' not copied"
  fi
  rm "$real/inside.txt"
  out=$(HOME=$work/home PATH="$work/stub:$PATH" \
        make -s -C "$tree" run BUILD="$build" VOLUME="$path/none" 2>&1 >/dev/null)
  if [ "$(printf '%s\n' "$out" | sed -n 1p)" = "make run VOLUME=$path/none: $real/none: no such folder" ] &&
     [[ $(printf '%s\n' "$out" | sed -n '2,$p') =~ ^make:\ \*\*\*\ \[.*run\]\ Error\ 1$ ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL make run VOLUME='$path/none' said: $out"
  fi
done < <(odd_paths)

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

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
