#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The one-line errors of the choices make refuses as it reads the Makefile
# (make sign's key and certificate among them), and of the signer; the
# folders make run VOLUME= takes; make help and the version's reader; the
# PATH make's recipes get; what make deb copies of the tree; that the signer
# asks for a passphrase once and leaves every image of a run or none. (The
# volume writer's own refusals: tests/host/fatwrite/.)
# Run by CTest: scripts_test.sh BUILD_DIR.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
scripts=$(cd "$(dirname "$0")/../scripts" && pwd)
harness=$(cd "$(dirname "$0")/../harness" && pwd)
build=$1
source "$scripts/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Choices that make refuses as it reads the Makefile, before anything is
# installed or built: the command's words, then what is said (@ARCHES@ for
# the firmware table's architectures, in the order of their names: make
# run takes each, or says why not).
tree=$(cd "$scripts/.." && pwd)
arches=$("$harness/kinds.py" list --all | sed 's/-.*//' | sort -u | xargs) || exit 1
while IFS='|' read -r words said; do
  said=${said//@ARCHES@/$arches}
  read -ra args <<<"$words"
  expect_error "make $words" "^Makefile:[0-9]+: \*\*\* $said\.  Stop\.$" \
    make -s -C "$tree" "${args[@]}" BUILD="$work/never"
done <<'REFUSED'
run ARCH=sparc FIRMWARE=edk2|make run: unknown ARCH 'sparc'; the valid ones: @ARCHES@
run ARCH=x64 FIRMWARE=ovmf|make run: unknown FIRMWARE 'ovmf'; the valid ones: edk2 opensbi uboot
run ARCH=x64 FIRMWARE=opensbi|make run: no FIRMWARE 'opensbi' for ARCH 'x64'; the valid ones for x64: edk2 uboot
screenshot VOLUME=/tmp|make screenshot takes no VOLUME=: it retakes docs/screenshot\.png of the sample tree on OVMF x86-64; make run takes VOLUME=, ARCH= and FIRMWARE=
screenshot ARCH=aa64|make screenshot takes no ARCH=: .*
screenshot FIRMWARE=uboot|make screenshot takes no FIRMWARE=: .*
screenshot ARCH=x64 FIRMWARE=edk2|make screenshot takes no ARCH= FIRMWARE=: .*
fuzz FUZZ_SECONDS=abc|make fuzz: FUZZ_SECONDS=abc: not a whole number of seconds from 1 to 999999999
fuzz FUZZ_SECONDS=|make fuzz: FUZZ_SECONDS=: not a whole number .*
fuzz FUZZ_SECONDS=0|make fuzz: FUZZ_SECONDS=0: not a whole number .*
fuzz FUZZ_SECONDS=-5|make fuzz: FUZZ_SECONDS=-5: not a whole number .*
fuzz FUZZ_SECONDS=1.5|make fuzz: FUZZ_SECONDS=1\.5: not a whole number .*
fuzz FUZZ_SECONDS=10s|make fuzz: FUZZ_SECONDS=10s: not a whole number .*
fuzz FUZZ_SECONDS=1000000000|make fuzz: FUZZ_SECONDS=1000000000: not a whole number .*
install DESTDIR=stage|DESTDIR=stage is not an absolute path; give one, such as DESTDIR=/.*/stage
uninstall DESTDIR=./stage|DESTDIR=\./stage is not an absolute path; .*
install PREFIX=usr/local|PREFIX=usr/local is not an absolute path; give one, such as PREFIX=/usr/local
REFUSED
# A kind left out here is refused in the line that says why.
while read -r kind why; do
  expect_error "make run of $kind, left out" \
    "^Makefile:[0-9]+: \*\*\* make run: $(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$kind $why")\.  Stop\.$" \
    make -s -C "$tree" run ARCH="${kind%%-*}" FIRMWARE="${kind#*-}" BUILD="$work/never"
done < <("$harness/kinds.py" list 2>&1 >/dev/null | sed -n 's/^harness\/kinds\.ini: \(.* left out: \)/\1/p')
# Where Python comes only with the run set's install (python= stands for
# its absence as the Makefile is read), the run's choices step refuses the
# same choices in the same line, after the install and before the build.
while IFS='|' read -r words said; do
  read -ra args <<<"$words"
  out=$(make -s -C "$tree" run python= "${args[@]}" BUILD="$work/never" 2>&1 >/dev/null)
  check "make run $words, without Python as the Makefile is read: $out" \
    test "$(sed -n 1p <<<"$out")" = "$said" -a "$(sed -n '2,$p' <<<"$out" | grep -c .)" -eq 1
done <<REFUSED_LATER
ARCH=sparc|make run: unknown ARCH 'sparc'; the valid ones: $arches
ARCH=x64 FIRMWARE=opensbi|make run: no FIRMWARE 'opensbi' for ARCH 'x64'; the valid ones for x64: edk2 uboot
VOLUME=$work/none|make run VOLUME=$work/none: $work/none: no such folder
REFUSED_LATER
check "a refused make built nothing" test ! -e "$work/never"
# What is left out names the first Debian release that has it: on that
# release or a later one, nothing may be left out.
version=$(. /etc/os-release && [ "${ID:-}" = debian ] && echo "${VERSION_ID:-}")
if [[ $version =~ ^[0-9]+$ ]]; then
  while IFS= read -r line; do
    since=$(sed -nE "s/.*\(Debian ([0-9]+)('s can| has (it|them))\)\$/\1/p" <<<"$line")
    check "left out on Debian $version: $line" test -z "$since" -o "$version" -lt "${since:-0}"
  done < <(sed -n 's/^left_out\(_grub\)\?\.[^=]*=//p' "$build/manifest"; "$harness/kinds.py" list 2>&1 >/dev/null)
fi
# Without FIRMWARE=, EDK2 where it runs the architecture, else U-Boot.
takes_firmware() { # ARCH FIRMWARE
  [[ $(make -n -s -C "$tree" run ARCH="$1" BUILD="$work/never" | grep 'make_run\.py tools' | tr -d "'") == *" $1 $2"* ]]
}
for pair in x64:edk2 arm:edk2 riscv64:uboot; do
  check "make run ARCH=${pair%%:*} takes FIRMWARE=${pair#*:}" takes_firmware ${pair/:/ }
done

# make help: before any build, every target of the Makefile on one line
# each, under a first line that names the project and the version of the
# top entry of debian/changelog (read here by dpkg's own parser).
help_lists_every_target() {
  local help target missing=0
  help=$(make -s -C "$tree" help BUILD="$work/never") || return 1
  [ "$(head -n 1 <<<"$help")" = "uefi-dirlist-tools $(dpkg-parsechangelog \
    -l "$tree/debian/changelog" -S Version): dirlist and coldreset, two UEFI applications" ] ||
    { echo "first line: $(head -n 1 <<<"$help")"; return 1; }
  for target in $(sed -n 's/^\([a-z%-]*\):.*/\1/p' "$tree/Makefile"); do
    target=${target/\%/SET}
    [ "$target" != all ] || target=
    grep -Eq "^  make${target:+ $target}( |$)" <<<"$help" || { echo "not listed: $target"; missing=1; }
  done
  [ "$missing" -eq 0 ] && [ ! -e "$work/never" ]
}
check "make help" help_lists_every_target

# An ordinary user's PATH on Debian has no system folders; make's recipes
# get them after the user's own, once: the PATH given, the PATH a recipe
# sees.
recipes_path() { # PATH
  PATH=$1 make -s -C "$tree" --eval='recipes-path: ; @echo "$$PATH"; command -v mkfs.fat' \
    recipes-path BUILD="$work/never" | xargs
}
while read -r given seen; do
  said=$(recipes_path "$given")
  check "make on PATH=$given: $said" test "$said" = "$seen /usr/sbin/mkfs.fat"
done <<'PATHS'
/usr/bin:/bin                 /usr/bin:/bin:/usr/sbin:/sbin
/usr/local/bin:/usr/bin:/bin  /usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
/usr/sbin:/usr/bin:/bin       /usr/sbin:/usr/bin:/bin
/usr/bin:/bin:/usr/sbin       /usr/bin:/bin:/usr/sbin
PATHS

# make run VOLUME= takes any path a shell can name. Each path of the table
# (a leading ~ is $HOME, here a folder in the work folder) is a folder
# holding one file; make run's volume step must copy it. With a name that
# does not exist, or one of a file, make refuses it as it reads the
# Makefile, naming the path whole, and builds nothing.
odd_paths() {
  printf '%s\n' "$work/my folder" "$work/it's" "$work/say \"hi\"" "$work/café 日本" \
    "~/home folder" "~" "$work/trailing " "$work/a\\b"
}
while IFS= read -r path; do
  real=$work/home${path#\~}
  [[ $path == "~"* ]] || real=$path
  mkdir -p "$real"
  echo odd >"$real/inside.txt"
  rm -f "$work/v.img"
  check "VOLUME='$path' copied" eval 'HOME=$work/home "$harness/make_run.py" volume "$build" \
    "$path" "$work/v.img" && [ "$(mtype -i "$work/v.img" ::/inside.txt)" = odd ]'
  for name in none inside.txt; do
    problem="no such folder"
    [ "$name" = none ] || problem="not a folder"
    expect_error "make run VOLUME='$path/$name'" "^Makefile:[0-9]+: \*\*\* $(sed \
      's/[][\.*^$()+?{}|]/\\&/g' <<<"make run VOLUME=$path/$name: $real/$name: $problem")\.  Stop\.$" \
      env HOME="$work/home" make -s -C "$tree" run BUILD="$work/never" VOLUME="$path/$name"
  done
  rm "$real/inside.txt"
done < <(odd_paths)

# The version's one reader, on a changelog whose top line is each of these:
# what it prints, or - for the one-line error.
mkdir -p "$work/versions/scripts" "$work/versions/debian"
cp "$scripts/version.sh" "$work/versions/scripts/"
while IFS='|' read -r top version; do
  printf '%s\n\n  * A change.\n' "$top" >"$work/versions/debian/changelog"
  if [ "$version" = - ]; then
    expect_error "version of '$top'" "debian/changelog: no version of digits and dots on its first line$" \
      "$work/versions/scripts/version.sh"
  else
    check "version of '$top'" test "$("$work/versions/scripts/version.sh")" = "$version"
  fi
done <<'TOPS'
uefi-dirlist-tools (1.0.0) unstable; urgency=medium|1.0.0
uefi-dirlist-tools (2.13.7) unstable; urgency=low|2.13.7
uefi-dirlist-tools (3) unstable; urgency=medium|3
uefi-dirlist-tools (1.0.0-1) unstable; urgency=medium|-
uefi-dirlist-tools (v1.0) unstable; urgency=medium|-
uefi-dirlist-tools 1.0.0 unstable; urgency=medium|-
|-
TOPS

# What make deb gives the package build: the files git tracks, as they
# stand (changed, or added and not yet committed), no file it does not
# track or that is deleted; in a tree that is no checkout of its own (here
# within another), every file but the build's. deb.sh runs from such a
# tree, with a dpkg-buildpackage that lists what it was given.
mkdir -p "$work/deb-stub" "$work/outer/tree/scripts" "$work/outer/tree/build"
cp "$scripts/deb.sh" "$scripts/lib.sh" "$work/outer/tree/scripts/"
printf '#!/bin/sh\nfind . -type f -printf "%%P\\n" | sort >"%s"\n: >../stub_1_all.deb\n' \
  "$work/copied" >"$work/deb-stub/dpkg-buildpackage"
chmod +x "$work/deb-stub/dpkg-buildpackage"
tree_copied() { # EXPECTED...: what deb.sh copies of the tree in outer/tree
  rm -f "$work/copied"
  PATH="$work/deb-stub:$PATH" "$work/outer/tree/scripts/deb.sh" "$work/deb-out" >/dev/null &&
    diff <(printf '%s\n' "$@" | LC_ALL=C sort) <(LC_ALL=C sort "$work/copied") &&
    [ "$(cat "$work/deb-out/source/changed.txt")" = "as changed" ]
}
(
  cd "$work/outer/tree" || exit 1
  git init -q .. && git -C .. commit -q --allow-empty -m outer
  printf 'build/\n*.log\n' >.gitignore
  for file in committed changed deleted; do echo "$file" >"$file.txt"; done
  git init -q && git add . && git -c user.name=t -c user.email=t@t commit -qm tree
  echo "as changed" >changed.txt
  rm deleted.txt
  echo added >added.txt && git add added.txt
  echo untracked >untracked.txt
  echo ignored >ignored.log
  echo built >build/out.o
)
check "make deb copies what git tracks" tree_copied .gitignore committed.txt changed.txt added.txt \
  scripts/deb.sh scripts/lib.sh
rm -rf "$work/outer/tree/.git"
check "make deb without git copies all but build/" tree_copied .gitignore committed.txt changed.txt \
  added.txt untracked.txt ignored.log scripts/deb.sh scripts/lib.sh

# The signer. Every image of the build, under distinct names as make sign
# gives them; a run never reaches a terminal, so nothing can ask for a
# passphrase unless the test gives it one.
mkdir "$work/images"
while IFS='=' read -r fact path; do
  fact=${fact#image.}
  cp "$path" "$work/images/${fact#*.}${fact%%.*}.efi"
done < <(grep '^image\.' "$build/manifest")
images=("$work/images"/*.efi)
sign() { setsid -w "$scripts/sign.sh" "$@" </dev/null; }
new_pair() { # NAME [openssl req options]: NAME.key and its certificate NAME.pem
  openssl req -x509 -newkey rsa:2048 -keyout "$work/$1.key" -out "$work/$1.pem" \
    -subj "/CN=$1" -days 1 "${@:2}" 2>/dev/null
}
new_pair own -nodes
new_pair other -nodes
new_pair locked -passout pass:secret
openssl x509 -in "$work/own.pem" -outform DER -out "$work/own.cer"
openssl pkey -in "$work/own.key" -outform DER -out "$work/own-key.der"
echo "some notes" >"$work/notes.txt"
mkdir "$work/folder"
# An earlier run's images, with one that this run does not make.
sign "$work/own.key" "$work/own.pem" "$work/earlier" "${images[@]}" >/dev/null
: >"$work/earlier/stale.efi"
earlier_run() { rm -rf "$work/out"; cp -r "$work/earlier" "$work/out"; }
no_images_left() { [ ! -e "$work/out" ] || { ls "$work/out"; false; }; }

# make sign (or GOAL) with KEY and CERT, reading the Makefile alone (-n):
# refused there, or it would go on to install and build.
make_sign() { # KEY CERT [PATH]
  PATH=${3:-$PATH} setsid -w make -n -s -C "$tree" "${goal:-sign}" KEY="$1" CERT="$2" \
    BUILD="$work/never" </dev/null
}
goes_on() { make_sign "$@" >/dev/null; } # KEY CERT [PATH]
refused_by_make() { # KEY CERT PATTERN [PATH]
  local goal=${goal:-sign}
  expect_error "make $goal KEY=$1 CERT=$2" \
    "^Makefile:[0-9]+: \*\*\* make $goal: ${3//make sign/make $goal}\.  Stop\.$" \
    make_sign "$1" "$2" "${4:-}"
}

# Wrong keys and certificates: KEY CERT (files in the work folder, - for
# none given), who refuses them (make as it reads the Makefile, or the
# signing: a wrong passphrase shows only there) and what is said. Each
# signing removes the earlier run's images.
while read -r key cert who said; do
  earlier_run
  [ "$key" = - ] && key= || key=$work/$key
  [ "$cert" = - ] && cert= || cert=$work/$cert
  said=${said//@/$work/}
  expect_error "sign KEY=$key CERT=$cert" "^sign.sh: $said$" \
    sign "$key" "$cert" "$work/out" "${images[@]}"
  check "no images left after KEY=$key CERT=$cert" no_images_left
  if [ "$who" = make ]; then
    refused_by_make "$key" "$cert" "$said"
    # make image signs as make sign does, but goes on unsigned with neither.
    [ -z "$key$cert" ] || goal=image refused_by_make "$key" "$cert" "$said"
  else
    check "make sign KEY=$key CERT=$cert goes on to sign" goes_on "$key" "$cert"
    check "make image KEY=$key CERT=$cert goes on to sign" eval 'goal=image goes_on "$key" "$cert"'
  fi
done <<'KEYS'
-            own.pem     make     no KEY given: make sign KEY=key.pem CERT=cert.pem
own.key      -           make     no CERT given: make sign KEY=key.pem CERT=cert.pem
-            -           make     no KEY given: .*
none.key     own.pem     make     @none.key: key missing or unreadable
folder       own.pem     make     @folder: key missing or unreadable
own.key      none.pem    make     @none.pem: certificate missing or unreadable
own.key      folder      make     @folder: certificate missing or unreadable
own.pem      own.pem     make     @own.pem: a certificate, not a private key
own.cer      own.pem     make     @own.cer: a certificate, not a private key
own-key.der  own.pem     make     @own-key.der: not a PEM private key \(if DER: openssl pkey -inform DER -in @own-key.der -out @own-key.pem\)
notes.txt    own.pem     make     @notes.txt: not a PEM private key .*
own.key      own.cer     make     @own.cer: a DER certificate; sbsign takes PEM: openssl x509 -inform DER -in @own.cer -out @own.pem
own.key      own.key     make     @own.key: a private key, not a certificate
own.key      notes.txt   make     @notes.txt: not a PEM certificate
other.key    own.pem     make     @other.key: not the key of the certificate @own.pem
own.key      locked.pem  make     @own.key: not the key of the certificate @locked.pem
locked.key   locked.pem  signing  @locked.key: wrong passphrase, or none given
locked.key   own.pem     signing  @locked.key: wrong passphrase, or none given
KEYS
check "make sign takes a key and its certificate" goes_on "$work/own.key" "$work/own.pem"
check "make image takes a key and its certificate" \
  eval 'goal=image goes_on "$work/own.key" "$work/own.pem"'
check "make image takes no key and no certificate" eval 'goal=image goes_on "" ""'
# Without openssl (make sign installs it) make checks the files alone.
commands_without "$work/no-openssl" openssl
check "make sign without openssl takes what it cannot check" \
  goes_on "$work/notes.txt" "$work/own.pem" "$work/no-openssl"
refused_by_make "$work/none.key" "$work/own.pem" "$work/none.key: key missing or unreadable" \
  "$work/no-openssl"
check "a refused make sign built nothing" test ! -e "$work/never"

# signs_exactly DIR CERT: DIR holds this run's images, each signed for CERT.
signs_exactly() {
  local image
  diff <(cd "$work/images" && ls) <(ls "$1") || return 1
  for image in "${images[@]}"; do
    sbverify --cert "$2" "$1/$(basename "$image")" >/dev/null 2>&1 || return 1
  done
}
earlier_run
check "a run replaces the earlier one whole" \
  eval 'sign "$work/other.key" "$work/other.pem" "$work/out" "${images[@]}" >/dev/null &&
    signs_exactly "$work/out" "$work/other.pem"'

# A signing that fails on the last image leaves none of the others.
earlier_run
: >"$work/zz-not-an-image.efi"
expect_error "an image that cannot be signed" "zz-not-an-image.efi: signing failed: " \
  sign "$work/own.key" "$work/own.pem" "$work/out" "${images[@]}" "$work/zz-not-an-image.efi"
check "no images left after a failed signing" no_images_left

# A passphrase, typed once on a terminal (script gives the run one), opens
# the key for every image; a wrong one is one line, asked once. A run that
# asks again waits for a line that never comes: the timeout ends it.
on_terminal() { # PASSPHRASE
  earlier_run
  printf '%s\n' "$1" | timeout 60 script -qec "'$scripts/sign.sh' '$work/locked.key' '$work/locked.pem' \
    '$work/out' ${images[*]}" /dev/null | tr -d '\r' >"$work/terminal"
}
prompts() { [ "$(grep -c 'Enter pass phrase' "$work/terminal")" -eq 1 ]; }
on_terminal secret
check "the right passphrase, asked once for ${#images[@]} images" \
  eval 'prompts && signs_exactly "$work/out" "$work/locked.pem"'
on_terminal wrong
check "a wrong passphrase, asked once" eval 'prompts && no_images_left &&
  [ "$(grep -vc "Enter pass phrase\|^wrong$" "$work/terminal")" -eq 1 ] &&
  grep -q "locked.key: wrong passphrase, or none given$" "$work/terminal"'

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
keeps_sbat() { # IMAGE SIGNED
  section_data "$1" .sbat >"$work/sbat" && section_data "$2" .sbat >"$work/signed-sbat" &&
    [ -s "$work/sbat" ] && cmp -s "$work/sbat" "$work/signed-sbat" &&
    sbverify --cert "$work/own.pem" "$2" >/dev/null 2>&1
}
for image in "${images[@]}"; do
  check "$(basename "$image") signed keeps its .sbat and verifies" \
    keeps_sbat "$image" "$work/earlier/$(basename "$image")"
done

summary
