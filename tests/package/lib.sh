# SPDX-License-Identifier: MIT
# Shared by the packaging tests: sourced, not run.

tree_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
package=uefi-dirlist-tools

# Each image a release ships: its installed name, then where the build puts it.
shipped_images=(
  dirlistx64.efi:dirlist.efi
  dirlistaa64.efi:aa64/dirlist.efi
  dirlistia32.efi:ia32/dirlist.efi
  coldresetx64.efi:coldreset.efi
  coldresetaa64.efi:aa64/coldreset.efi
  coldresetia32.efi:ia32/coldreset.efi
)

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
  for pair in "${shipped_images[@]}"; do
    cmp "$1/${pair%%:*}" "$2/${pair#*:}" || return 1
  done
}
