# SPDX-License-Identifier: MIT
# Shared by the scripts: sourced, not run.

tree_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The description of the sample volume: the README's example tree.
sample_volume=$tree_root/tests/boot/volumes/example.vol

# The value of KEY in the manifest of the build BUILD (see
# cmake/manifest.cmake), which may be empty; fails if the build wrote no KEY.
manifest() { # BUILD KEY
  local line
  line=$(grep -m 1 "^$2=" "$1/manifest" 2>/dev/null) ||
    { echo "$1/manifest: no $2; build first" >&2; return 1; }
  echo "${line#*=}"
}

# Where the install rules put the images, then the documents, under PREFIX
# (cmake/install.cmake).
package_folders() { # BUILD
  local package
  package=$(manifest "$1" package) || return 1
  printf '%s\n' "lib/$package" "share/doc/$package"
}

# TOP is a git checkout of its own, not a folder within another.
is_checkout() { # TOP
  [ "$(git -C "$1" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$1" && pwd -P)" ]
}

# The files of the tree TOP, NUL-separated and relative to it: those git
# tracks (as they stand, committed or not) where TOP is a checkout, else
# every file but the build's.
tree_files() { # TOP
  if is_checkout "$1"; then
    git -C "$1" ls-files -z
  else
    (cd "$1" && find . \( -path ./build -o -path ./.git \) -prune -o -type f -printf '%P\0')
  fi
}

# The firmware console as plain text: terminal escape sequences removed
# (control sequences, and the cursor's save and restore).
console_text() {
  sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' -e 's/\x1b[78]//g' "$@"
}

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# logged LOG WHAT COMMAND...: COMMAND, its output added to LOG; if it fails,
# the end of LOG, then one line saying WHAT failed and where the whole is.
logged() {
  local log=$1 what=$2
  shift 2
  "$@" >>"$log" 2>&1 && return
  tail -n 40 "$log" >&2
  die "$what failed; the whole log: $log"
}

# The standard's name of an EFI status code, and the code in hex: for
# "0x800000000000000E" (or IA32's "0x8000000E"), "EFI_NOT_FOUND (0x800000000000000E)".
efi_status_name() { # HEX
  local n=$(($1)) names warnings code
  names=(SUCCESS LOAD_ERROR INVALID_PARAMETER UNSUPPORTED BAD_BUFFER_SIZE BUFFER_TOO_SMALL
         NOT_READY DEVICE_ERROR WRITE_PROTECTED OUT_OF_RESOURCES VOLUME_CORRUPTED VOLUME_FULL
         NO_MEDIA MEDIA_CHANGED NOT_FOUND ACCESS_DENIED NO_RESPONSE NO_MAPPING TIMEOUT
         NOT_STARTED ALREADY_STARTED ABORTED ICMP_ERROR TFTP_ERROR PROTOCOL_ERROR
         INCOMPATIBLE_VERSION SECURITY_VIOLATION CRC_ERROR END_OF_MEDIA)
  warnings=(SUCCESS WARN_UNKNOWN_GLYPH WARN_DELETE_FAILURE WARN_WRITE_FAILURE
            WARN_BUFFER_TOO_SMALL WARN_STALE_DATA)
  code=$((n & 0xFFFF))
  if [ $((n >> 31)) -ne 0 ]; then
    echo "EFI_${names[$code]:-error $code} ($1)"
  else
    echo "EFI_${warnings[$code]:-warning $code} ($1)"
  fi
}

# What the shell showed as the status of TOOL in LOG (from a "status TOOL"
# step), by its standard name. U-Boot's $? says only 0 or 1; its failure
# line "## Application failed, r = N" carries the code, without the error bit.
shown_status() { # LOG TOOL
  local shown failed
  shown=$(console_text "$1" | sed -n "s/^$2-status \([0-9a-fA-Fx]*\)\r*$/\1/p" | tail -n 1)
  failed=$(console_text "$1" | sed -n 's/^## Application failed, r = \([0-9]*\).*/\1/p' | tail -n 1)
  case "$shown" in
    "") echo "nothing the shell showed" ;;
    0x*) efi_status_name "$shown" ;;
    0) efi_status_name 0x0 ;;
    *) efi_status_name "$(printf '0x%X' $(((1 << 63) | ${failed:-0})))" ;;
  esac
}
