#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# deb_test.sh BUILD VERSION: builds the Debian packages once, as `make deb`
# does but without the build-time tests (nocheck: they are the unit and
# image tests that make test runs itself), and checks what the package
# holds, its fields (the architectures of the table, a GRUB for EFI
# suggested), that its images are BUILD's, its licence and documents, its
# GRUB script (a conffile), when its maintainer scripts run update-grub;
# the signing template of each architecture Debian signs, in Debian's
# convention; lintian's verdict on all and on the source package; and that
# the build never reached apt-get; that it says little and ends with the
# packages' paths, its log kept in a file; and that a failing build shows
# the end of that log.
# (package.install installs the package it builds.)
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$tree_top/scripts/lib.sh"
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
# dh_compress gzips one of over 4 KiB, unless it is a picture or the one the
# GRUB entries name.
packaged_doc() {
  case $1 in
    *.png | */secure-boot-debian.md) echo "$1" ;;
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
  echo "-rw-r--r-- root/root ./usr/share/$package/table.sh"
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

# The document a refused GRUB entry names is in the package, by that name.
named_document() {
  local path
  path=$(sed -n 's|^entries_sign_hint=.* see \(/[^ ]*\)\."$|\1|p' "$tree_top/grub/entries.sh")
  [ -n "$path" ] && [ -f "$work/x$path" ] || { echo "not in the package: '$path'"; return 1; }
}

file_list() {
  diff <(expected_files | sort) <(dpkg-deb --contents "$deb" | awk '{ print $1, $2, $6 }' | sort)
}

fields() {
  [ "$(dpkg-deb --field "$deb" Package Version Architecture)" = \
    "$(printf 'Package: %s\nVersion: %s\nArchitecture: all' "$package" "$version")" ]
}

# Each architecture of the table in the description, by its name and
# Debian's; Debian's GRUB for each that has one suggested.
arch_fields() {
  local arch grubs=() described
  described=$(dpkg-deb --field "$deb" Description | tr -s ' \n' ' ')
  for arch in $(manifest "$build" arches); do
    [[ $described == *" $arch ($(manifest "$build" "arch.$arch.debian"))"[,\ ]* ]] ||
      { echo "the description leaves out $arch"; return 1; }
    grubs+=($(manifest "$build" "arch.$arch.grub_package"))
  done
  [ "$(dpkg-deb --field "$deb" Suggests)" = "$(printf '%s | ' "${grubs[@]}" | sed 's/ | $//')" ] ||
    { echo "Suggests: $(dpkg-deb --field "$deb" Suggests)"; return 1; }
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
# maintainer SCRIPT, run with ARGUMENT, would call update-grub on a system
# that has /boot/grub/grub.cfg (yes or no), update-grub on its PATH, and is
# a container. The system is a folder given as DPKG_ROOT, as dpkg gives a
# script it runs outside the root: the script then says it would (a line),
# and no update-grub, real or not, ever runs.
update_grub() {
  local bin=$work/maint-bin root=$work/maint-root said
  rm -rf "$bin" "$root" "$work/update-grub-calls" && mkdir -p "$bin" "$root/boot/grub"
  printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/update-grub-calls" >"$bin/update-grub"
  printf '#!/bin/sh\n[ "$*" = "--quiet --container" ] && exit %d\n' \
    "$([ "$5" = yes ] && echo 0 || echo 1)" >"$bin/systemd-detect-virt"
  chmod +x "$bin"/*
  [ "$4" = yes ] || rm "$bin/update-grub"
  [ "$3" = no ] || touch "$root/boot/grub/grub.cfg"
  said=$(DPKG_ROOT=$root PATH=$bin:/usr/bin:/bin sh "$work/control/$1" "$2" 2>&1) || return 2
  [ ! -e "$work/update-grub-calls" ] || return 2
  [ "$said" = "$package: run update-grub in $root for the GRUB entries" ] && return 0
  [ -z "$said" ] && return 1
  echo "said: $said"
  return 2
}
calls() { update_grub "$@"; }
no_call() { update_grub "$@"; [ $? -eq 1 ]; }

# On the machine itself (DPKG_ROOT empty) each script runs update-grub with
# debconf's descriptor closed, as Debian's boot-tool packages do.
debconf_closed() {
  [ "$(grep -c 'then update-grub 3>&-; else' "$work/control/postinst" "$work/control/postrm" |
    cut -d: -f2 | xargs)" = "1 1" ]
}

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

# The signing templates the table asks for, one for each architecture that
# Debian signs (its signed shim and GRUB): TEMPLATE ARCH DEBIAN_ARCH a line.
templates() {
  local arch
  for arch in $(manifest "$build" arches); do
    if [ -n "$(manifest "$build" "arch.$arch.signed_loaders")" ]; then
      echo "$package-$(manifest "$build" "arch.$arch.debian")-signed-template"
    fi
  done
}

# template TEMPLATE: Debian's convention, as grub2's and fwupd's templates
# keep it. files.json names each image of the architecture, to be signed as
# an EFI program; source-template/debian/ is the source of the signed
# package, named for the architecture, built for it, depending on this
# version of the package; and the template needs make to build it.
template() {
  local name=$1 debian_arch dir arch tool
  debian_arch=${name#"$package-"} debian_arch=${debian_arch%-signed-template}
  for arch in $(manifest "$build" arches); do
    [ "$(manifest "$build" "arch.$arch.debian")" != "$debian_arch" ] || break
  done
  dir=$work/templates/$name
  mkdir -p "$dir" && dpkg-deb --extract "$work/out/${name}_${version}_all.deb" "$dir" || return 1
  dir=$dir/usr/share/code-signing/$name
  python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True))' \
    "$dir/files.json" >"$work/files.json" || return 1
  [ "$(cat "$work/files.json")" = "$(python3 -c 'import json, sys
files = [{"file": f"usr/lib/{sys.argv[1]}/{tool}{sys.argv[2]}.efi", "sig_type": "efi"}
         for tool in sys.argv[3:]]
print(json.dumps({"version": "2", "packages": {sys.argv[1]: {"trusted_certs": [], "files": files}}},
                 sort_keys=True))' "$package" "$arch" $(manifest "$build" tools))" ] ||
    { echo "$name: files.json: $(cat "$work/files.json")"; return 1; }
  [ "$(cd "$dir/source-template" && find . -type f | sort | xargs)" = \
    "./debian/README.source ./debian/changelog ./debian/control ./debian/copyright ./debian/rules ./debian/source/format" ] ||
    { echo "$name: source-template holds $(cd "$dir/source-template" && find . -type f | xargs)"; return 1; }
  local signed=$package-$debian_arch-signed control=$dir/source-template/debian/control
  [ "$(grep -E '^(Source|Package|Architecture|Depends):' "$control" | xargs)" = \
    "Source: $signed Package: $signed Architecture: $debian_arch Depends: $package (= $version), \${misc:Depends}" ] &&
    grep -qx " *$package (= $version)" "$control" &&
    [ "$(dpkg-parsechangelog -l "$dir/source-template/debian/changelog" -S Source)" = "$signed" ] &&
    [ "$(dpkg-parsechangelog -l "$dir/source-template/debian/changelog" -S Version)" = "1+$version" ] &&
    [ "$(dpkg-deb --field "$work/out/${name}_${version}_all.deb" Architecture Depends)" = \
      "$(printf 'Architecture: all\nDepends: make | build-essential | dpkg-dev')" ] ||
    { echo "$name: fields"; cat "$control"; return 1; }
}
signing_templates() {
  local name
  [ "$(templates | xargs)" = "$(cd "$work/out" && ls *-signed-template_*.deb | sed 's/_.*//' | xargs)" ] ||
    { echo "templates: $(ls "$work/out")"; return 1; }
  for name in $(templates); do template "$name" || return 1; done
}

# lintian on the packages and on the source package, which dpkg-source
# makes from a copy of the tree: lintian reads debian/control's own fields
# (Standards-Version among them) in the source package alone. Its temporary
# files in the test's folder: lintian leaves one behind.
lintian_passes() {
  mkdir -p "$work/tmp"
  copy_tree_files "$tree_top" "$work/src/$package-$version" &&
    (cd "$work/src" && dpkg-source --build "$package-$version" >/dev/null) || return 1
  TMPDIR=$work/tmp lintian --fail-on error,warning "$work/out"/*.deb "$work/src"/*.dsc 2>&1 |
    grep -v '^running with root privileges'
  [ "${PIPESTATUS[0]}" -eq 0 ]
}

no_apt_get() {
  [ ! -e "$work/apt-get-calls" ] || { sed 's/^/apt-get /' "$work/apt-get-calls"; false; }
}

# What deb.sh said: where its log is, then the packages' paths.
said_little() {
  [ "$(cat "$work/build.log")" = "building the Debian package; its log: $work/out/build.log
$(templates | sed "s|.*|$work/out/&_${version}_all.deb|" | xargs) $deb" ] && grep -q '^dpkg-buildpackage: info: binary-only upload' "$work/out/build.log"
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
check "says little, ends with the packages' paths" said_little
check "a failing build shows its log" fails_showing_the_log
check "file list" file_list
check "fields" fields
check "images" images
check "licence" licence
check "documents" documents
check "the document the GRUB entries name" named_document
check "GRUB script" grub_script
check "update-grub from the maintainer scripts" maintainer_scripts
check "update-grub with debconf's descriptor closed" debconf_closed
check "the architectures of the table in the fields" arch_fields
check "a signing template for each architecture Debian signs" signing_templates
check "lintian" lintian_passes
summary
