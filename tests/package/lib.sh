# SPDX-License-Identifier: MIT
# Shared by the packaging tests: sourced, not run.

tree_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
package=uefi-dirlist-tools

# Each image a release ships, from the manifest of the build BUILD: its
# installed name (the tool, then the architecture), ':', then where BUILD
# put it.
shipped_images() { # BUILD
  sed -n 's/^image\.\([^.]*\)\.\([^=]*\)=/\2\1.efi:/p' "$1/manifest" | sort
}

# Recursive makes from a test must not take the calling make's job server.
unset MAKEFLAGS MFLAGS MAKELEVEL

passed=0 failed=0
# check NAME COMMAND...: one case, which passes when COMMAND succeeds.
check() {
  local title=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $title"
  fi
}

summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# same_images DIR BUILD: the images in DIR, by installed name, are BUILD's.
same_images() {
  local pair
  [ -n "$(shipped_images "$2")" ] || return 1
  for pair in $(shipped_images "$2"); do
    cmp "$1/${pair%%:*}" "${pair#*:}" || return 1
  done
}
