#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# deb_test.sh BUILD VERSION: builds the Debian package once, as `make deb`
# does but without the build-time tests (nocheck: they are the unit and
# image tests that make test runs itself), and checks what it holds, its
# fields, that its images are BUILD's, its licence and documents, its GRUB
# script (a conffile) and when its maintainer scripts run update-grub, lintian's
# verdict, and that the build never reached apt-get; that it says little
# and ends with the package's path, its log kept in a file; and that a
# failing build shows the end of that log.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
build=$(cd "$1" && pwd) version=$2
work=$build/deb-test
deb=$work/out/${package}_${version}_all.deb
rm -rf "$work"
mkdir -p "$work/bin"

# An apt-get that only records that it was called.
printf '#!/bin/sh\necho "$*" >>"%s"\nexit 1\n' "$work/apt-get-calls" >"$work/bin/apt-get"
chmod +x "$work/bin/apt-get"
if ! PATH="$work/bin:$PATH" DEB_BUILD_OPTIONS=nocheck "$tree_top/scripts/deb.sh" "$work/out" >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log"
  echo "FAIL the package build"
  exit 1
fi

grub_script=/etc/grub.d/20_uefi-dirlist-tools

# packaged_doc FILE: the name the package gives a document of the tree:
# dh_compress gzips one of over 4 KiB, unless it is a picture.
packaged_doc() {
  case $1 in
    *.png) echo "$1" ;;
    *) [ "$(stat -c %s "$tree_top/$1")" -le 4096 ] && echo "$1" || echo "$1.gz" ;;
  esac
}

expected_files() {
  local dir=./usr/lib/$package doc=./usr/share/doc/$package pair path
  for path in ./ ./etc/ ./etc/grub.d/ ./usr/ ./usr/lib/ $dir/ ./usr/share/ ./usr/share/doc/ \
    $doc/ $doc/docs/ ./usr/share/$package/; do
    echo "drwxr-xr-x root/root $path"
  done
  echo "-rwxr-xr-x root/root .$grub_script"
  echo "-rw-r--r-- root/root ./usr/share/$package/entries.sh"
  for pair in $(shipped_images "$build"); do
    echo "-rw-r--r-- root/root $dir/${pair%%:*}"
  done
  for path in changelog.gz copyright; do
    echo "-rw-r--r-- root/root $doc/$path"
  done
  for path in README.md $(shipped_docs); do
    echo "-rw-r--r-- root/root $doc/$(packaged_doc "$path")"
  done
}

# The package's documents are the tree's, word for word.
documents() {
  local path
  for path in README.md $(shipped_docs); do
    zcat -f "$work/x/usr/share/doc/$package/$(packaged_doc "$path")" | cmp - "$tree_top/$path" ||
      return 1
  done
}

file_list() {
  diff <(expected_files | sort) <(dpkg-deb --contents "$deb" | awk '{ print $1, $2, $6 }' | sort)
}

fields() {
  [ "$(dpkg-deb --field "$deb" Package Version Architecture)" = \
    "$(printf 'Package: %s\nVersion: %s\nArchitecture: all' "$package" "$version")" ]
}

images() { same_images "$work/x/usr/lib/$package" "$build"; }

# The package's copyright file carries the terms of LICENSE word for word.
licence() {
  diff <(sed -n '/^Permission/,$p' "$tree_top/LICENSE") \
    <(sed -n '/^ Permission/,$p' "$work/x/usr/share/doc/$package/copyright" | sed 's/^ //; s/^\.$//')
}

# The GRUB script is the tree's, and dpkg keeps it as a conffile.
grub_script() {
  cmp "$work/x$grub_script" "$tree_top/grub/${grub_script##*/}" &&
    [ "$(cat "$work/control/conffiles")" = "$grub_script" ]
}

# update_grub SCRIPT ARGUMENT GRUB_CFG UPDATE_GRUB CONTAINER: whether the
# maintainer SCRIPT, run with ARGUMENT, calls update-grub on a machine that
# has /boot/grub/grub.cfg (yes or no), update-grub on its PATH, and is a
# container. /boot is a fresh tmpfs in a mount namespace of its own, and the
# PATH leaves out the sbin folders: no real update-grub ever runs.
update_grub() {
  local bin=$work/maint-bin
  rm -rf "$bin" "$work/update-grub-calls" && mkdir -p "$bin"
  printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/update-grub-calls" >"$bin/update-grub"
  printf '#!/bin/sh\n[ "$*" = "--quiet --container" ] && exit %d\n' \
    "$([ "$5" = yes ] && echo 0 || echo 1)" >"$bin/systemd-detect-virt"
  chmod +x "$bin"/*
  [ "$4" = yes ] || rm "$bin/update-grub"
  PATH=$bin:/usr/bin:/bin unshare -rm sh -c '
    mount -t tmpfs boot /boot && mkdir /boot/grub
    [ "$3" = no ] || touch /boot/grub/grub.cfg
    sh "$1" "$2"' sh "$work/control/$1" "$2" "$3" || return 2
  [ -e "$work/update-grub-calls" ]
}
calls() { update_grub "$@" && [ "$(cat "$work/update-grub-calls")" = "" ]; }
no_call() { update_grub "$@"; [ $? -eq 1 ]; }

maintainer_scripts() {
  local failed=0 line
  while read -r expect script argument cfg tool container; do
    "$expect" "$script" "$argument" "$cfg" "$tool" "$container" ||
      { echo "not $expect: $script $argument, grub.cfg $cfg, update-grub $tool, container $container"; failed=1; }
  done <<'CASES'
calls   postinst configure yes yes no
no_call postinst configure no  yes no
no_call postinst configure yes no  no
no_call postinst configure yes yes yes
calls   postrm   remove    yes yes no
calls   postrm   purge     yes yes no
no_call postrm   upgrade   yes yes no
no_call postrm   remove    no  yes no
no_call postrm   remove    yes yes yes
CASES
  return $failed
}

# Its temporary files in the test's folder: lintian leaves one behind.
lintian_passes() {
  mkdir -p "$work/tmp"
  TMPDIR=$work/tmp lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges'
  [ "${PIPESTATUS[0]}" -eq 0 ]
}

no_apt_get() {
  [ ! -e "$work/apt-get-calls" ] || { sed 's/^/apt-get /' "$work/apt-get-calls"; false; }
}

# What deb.sh said: where its log is, then the package's path.
said_little() {
  [ "$(cat "$work/build.log")" = "building the Debian package; its log: $work/out/build.log
$deb" ] && grep -q '^dpkg-buildpackage: info: binary-only upload' "$work/out/build.log"
}

# A package build that fails after a long log: its end is shown, then where
# the whole of it is.
fails_showing_the_log() {
  local said
  mkdir -p "$work/failing-bin"
  printf '#!/bin/sh
seq -f "line %%g" 100
exit 2
' >"$work/failing-bin/dpkg-buildpackage"
  chmod +x "$work/failing-bin/dpkg-buildpackage"
  said=$(PATH="$work/failing-bin:$PATH" "$tree_top/scripts/deb.sh" "$work/failing" 2>&1) &&
    { echo "succeeded"; return 1; }
  [ "$said" = "$(echo "building the Debian package; its log: $work/failing/build.log"
    seq -f "line %g" 61 100
    echo "deb.sh: the package build failed; the whole log: $work/failing/build.log")" ] ||
    { echo "said: $said"; return 1; }
}

dpkg-deb --extract "$deb" "$work/x"
dpkg-deb --control "$deb" "$work/control"
check "no apt-get" no_apt_get
check "says little, ends with the package's path" said_little
check "a failing build shows its log" fails_showing_the_log
check "file list" file_list
check "fields" fields
check "images" images
check "licence" licence
check "documents" documents
check "GRUB script" grub_script
check "update-grub from the maintainer scripts" maintainer_scripts
check "lintian" lintian_passes
summary
