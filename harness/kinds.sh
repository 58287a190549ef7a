# SPDX-License-Identifier: MIT
# The firmware kinds of kinds.ini, for the shell scripts and the build:
# sourced, not run. (The harness itself reads the table in kinds.py.)
kinds_table=$(dirname "${BASH_SOURCE[0]}")/kinds.ini

# Every kind, one a line, in a stable order; with FIELD, only those whose
# entry has it, with FIELD=VALUE, only those where it has that value.
firmware_kinds() { # [FIELD[=VALUE]]
  awk -v filter="${1:-}" '
    BEGIN { field = filter; sub(/=.*/, "", field); value = substr(filter, length(field) + 2) }
    /^\[.*\]$/ { name = substr($0, 2, length($0) - 2); kinds[name] = 1 }
    $1 == field && (value == "" || $3 == value) { has[name] = 1 }
    END { for (k in kinds) if (filter == "" || k in has) print k }' "$kinds_table" | sort
}

# The value of FIELD in KIND's entry, empty if it has none.
firmware_field() { # KIND FIELD
  awk -v kind="[$1]" -v field="$2" '
    /^\[/ { on = $0 == kind; next }
    on && $1 == field { sub(/^[^=]*= */, ""); print; exit }' "$kinds_table"
}

# What every kind needs, once each.
firmware_packages() {
  sed -n 's/^packages *= *//p' "$kinds_table" | tr ' ' '\n' | sort -u | xargs
}

# The family that serves ARCH by default: EDK2 where it runs ARCH, else
# U-Boot, else the first there is.
firmware_default() { # ARCH
  local families family
  families=$(firmware_kinds | sed -n "s/^$1-//p")
  for family in edk2 uboot $families; do
    if grep -qx "$family" <<<"$families"; then
      echo "$family"
      return
    fi
  done
  echo edk2 # no kind for ARCH: the check names the valid ones
}

# Nothing when ARCH-FAMILY has an entry, else one line naming what would do.
firmware_choice_error() { # ARCH FAMILY
  local arches families
  arches=$(firmware_kinds | sed 's/-.*//' | sort -u | xargs)
  families=$(firmware_kinds | sed 's/^[^-]*-//' | sort -u | xargs)
  if ! [[ " $arches " == *" $1 "* ]]; then
    echo "unknown ARCH '$1'; the valid ones: $arches"
  elif ! [[ " $families " == *" $2 "* ]]; then
    echo "unknown FIRMWARE '$2'; the valid ones: $families"
  elif ! firmware_kinds | grep -qx -- "$1-$2"; then
    echo "no FIRMWARE '$2' for ARCH '$1'; the valid ones for $1:" \
      "$(firmware_kinds | sed -n "s/^$1-//p" | xargs)"
  fi
}
