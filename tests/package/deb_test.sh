#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# deb_test.sh BUILD VERSION: builds the Debian package once, as `make deb`
# does, and checks what it holds, its fields, that its images are BUILD's,
# its licence, lintian's verdict, and that the build never reached apt-get;
# that it says little and ends with the package's path, its log kept in a
# file; and that a failing build shows the end of that log.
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
if ! PATH="$work/bin:$PATH" "$tree_top/scripts/deb.sh" "$work/out" >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log"
  echo "FAIL the package build"
  exit 1
fi

expected_files() {
  local dir=./usr/lib/$package doc=./usr/share/doc/$package pair path
  for path in ./ ./usr/ ./usr/lib/ $dir/ ./usr/share/ ./usr/share/doc/ $doc/; do
    echo "drwxr-xr-x root/root $path"
  done
  for pair in $(shipped_images "$build"); do
    echo "-rw-r--r-- root/root $dir/${pair%%:*}"
  done
  for path in README.md.gz changelog.gz copyright; do
    echo "-rw-r--r-- root/root $doc/$path"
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

lintian_passes() {
  lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges'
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
check "no apt-get" no_apt_get
check "says little, ends with the package's path" said_little
check "a failing build shows its log" fails_showing_the_log
check "file list" file_list
check "fields" fields
check "images" images
check "licence" licence
check "lintian" lintian_passes
summary
