#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# spdx.sh [--check]: puts the line "SPDX-License-Identifier: MIT", as a
# comment, at the top of every tracked source, header, script and build file
# that lacks it (after a #! line). Files that hold no comment are passed
# over: documents, pictures, fuzz inputs, the licence and the Debian files
# whose format has no comments. A file of a kind with no rule here stops the
# script before it changes anything. --check changes nothing: it lists the
# files that lack the line and fails if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."
git rev-parse --is-inside-work-tree >/dev/null  # the tracked files are git's
line="SPDX-License-Identifier: MIT"

licence_line() { # FILE: the line as FILE's syntax comments it, none for none
  case $1 in
    *.cpp | *.h) echo "// $line" ;;
    *.ld) echo "/* $line */" ;;
    *.sh | *.awk | *.cmake | *CMakeLists.txt | Makefile | .ci/run | .gitignore | \
      .clang-format | *.vol | *.py | *.ini | debian/rules | debian/control | debian/*.lintian-overrides | \
      debian/postinst | debian/postrm | debian/*.install | debian/*.triggers | debian/*.generate | \
      debian/signing-template/control.in | debian/signing-template/rules.in | grub/[0-9][0-9]_* | \
      tests/boot/qemu_stand_in/*)
      echo "# $line" ;;
    *.md | *.png | LICENSE | tests/fuzz/seeds/* | tests/fuzz/regressions/* | \
      debian/changelog | debian/copyright | debian/source/format | debian/signing-template/changelog.in | \
      debian/signing-template/README.source | debian/signing-template/source/format) ;;
    *) echo "spdx.sh: no rule for $1" >&2; return 1 ;;
  esac
}

has_line() { head -n 2 "$1" | grep -qxF "$2"; } # FILE LINE

add_line() { # FILE LINE
  if head -n 1 "$1" | grep -q '^#!'; then
    sed -i "1a $2" "$1"
  elif [ -s "$1" ]; then
    sed -i "1i $2" "$1"
  else
    echo "$2" >"$1"
  fi
}

# First the whole plan, so that a file without a rule changes nothing.
plan=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  wanted=$(licence_line "$file") || exit 2
  [ -z "$wanted" ] || has_line "$file" "$wanted" || plan+=("$wanted" "$file")
done < <(git ls-files -z)

for ((i = 0; i < ${#plan[@]}; i += 2)); do
  if [ "${1:-}" = --check ]; then
    echo "no SPDX line: ${plan[i + 1]}"
  else
    add_line "${plan[i + 1]}" "${plan[i]}"
  fi
done
[ "${1:-}" != --check ] || [ ${#plan[@]} -eq 0 ]
