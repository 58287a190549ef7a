# SPDX-License-Identifier: MIT
# The tools' GRUB menu entries as grub.cfg text: the one source of their
# words for update-grub's script (20_uefi-dirlist-tools) and for the boot
# image's grub.cfg. A POSIX sh library, sourced; each function writes
# grub.cfg text on standard output and nothing else.
#
#   entries_functions MENU_OUTPUT [SIGN_HINT [LOAD_HINT]]
#       The GRUB functions the entries call; once, before the first entry.
#       MENU_OUTPUT is the menu's terminal output (GRUB_TERMINAL_OUTPUT:
#       console, gfxterm, "gfxterm serial", ...), which the dirlist entry
#       leaves for the firmware's console and comes back to. SIGN_HINT ends
#       the line of a Secure Boot refusal (how to have the image signed),
#       LOAD_HINT that of an image GRUB could not load (what to do); both
#       say the package's ways by default, and GRUB expands a $ in them.
#   entries_block GRUB_CPU ... entries_block_end
#       Around the entries of one architecture: GRUB shows them only on EFI
#       firmware whose $grub_cpu is GRUB_CPU (the architecture table's
#       grub_cpu), as the firmware runs only images of its own.
#   dirlist_entry ACCESS IMAGE...
#   coldreset_entry ACCESS IMAGE...
#       The tool's entry. ACCESS: grub.cfg lines that set $root to the
#       images' file system, or empty where $root is it already. IMAGE...:
#       GRUB paths of the tool's image in the order of preference (a
#       *.efi.signed, a copy signed for this machine, the plain image); the
#       entry starts the first GRUB loads. Where it loads none, the menu's
#       terminal shows GRUB's error for each, then one line of why and what
#       to do, which stays until a key, then GRUB's "Press any key to
#       continue...". With entries_peimage=yes, the dirlist entry is for a
#       GRUB that holds Debian's loader of EFI images (entries_has_peimage).
#   entries_has_peimage GRUB_IMAGE
#       True where the GRUB image GRUB_IMAGE (a file) holds that loader.

# The entries' titles, as GRUB's menu shows them (and the boot image's
# README names them).
entries_title_dirlist="List the first volume (dirlist)"
entries_title_coldreset="Cold reset (coldreset)"

# The entries' default hints: what a person with the package does.
entries_sign_hint="To have it signed, see /usr/share/doc/uefi-dirlist-tools/docs/secure-boot-debian.md."
entries_load_hint="Reinstall uefi-dirlist-tools and run update-grub."

entries_functions() {
  entries_screen_function "$1"
  entries_menu_function "$1"
  entries_wait_function
  entries_load_function
  entries_refused_function "${2:-$entries_sign_hint}" "${3:-$entries_load_hint}"
}

# The firmware prints the report on its own console: GRUB's graphical
# terminal would paint over it, so the entry switches to the firmware's
# console first. GRUB 2.06's own driver for QEMU's standard VGA card
# (video_bochs, preferred to the firmware's GOP) keeps the card's 16-bit mode
# registers in bytes and, on letting go, leaves a screen of 8x32 pixels; on
# QEMU the firmware is made to set its mode again: GRUB sets, through the
# GOP, a mode wider than that driver can (1600 at most) and so puts the
# firmware's mode back on leaving it. On real machines GRUB drives the
# screen through the GOP and hands the firmware its own mode back.
# GRUB 2.12 readies the firmware's console at its first output, and its
# clear does nothing before that: the report would start where the firmware
# left the cursor (mid-line after RISC-V EDK2's countdown). An empty line
# readies it; the entry's clear then clears it.
entries_screen_function() {
  echo "function uefi_dirlist_tools_screen {"
  echo "	terminal_output console"
  case " $1 " in
    *" gfxterm "*)
      cat <<'EOF'
	if [ "$grub_cpu" = x86_64 -o "$grub_cpu" = i386 ]; then
		if smbios --type 1 --get-string 4 --set uefi_dirlist_tools_maker; then
			if [ "$uefi_dirlist_tools_maker" = QEMU ]; then
				set uefi_dirlist_tools_gfxmode="$gfxmode"
				for mode in 1920x1080 1680x1050; do
					set gfxmode="$mode,auto"
					terminal_output gfxterm
					terminal_output console
				done
				set gfxmode="$uefi_dirlist_tools_gfxmode"
			fi
		fi
	fi
EOF
      ;;
  esac
  echo "	echo"
  echo "}"
}

# Back to the menu's terminal, which the screen function left.
entries_menu_function() {
  echo "function uefi_dirlist_tools_menu {"
  echo "	terminal_output $1"
  echo "}"
}

# Debian's GRUB images from 2.12 on hold a loader of EFI images of their own
# (the peimage module), through which GRUB's chainloader starts them: it
# unloads the image itself once the image returns, the chainloader's own
# unload then fails ("image not loaded"), and so boot fails after a run that
# succeeded as after one that failed. Those images name it in their SBAT
# metadata (grub.peimage), as Debian's build demands of them.
entries_has_peimage() {
  grep -q -a '^grub\.peimage,' "$1"
}

# The wait for a key, after the line $1. GRUB's read and pager are not in
# Debian's signed image and its "Press any key to continue..." gives up
# after 10 s; its play command, on x86, ends a tune at any key: here a
# silent one of 30000 beats at one a minute. Elsewhere sleep --interruptible,
# which Esc ends.
entries_wait_function() {
  cat <<'EOF'
function uefi_dirlist_tools_wait {
	if [ "$grub_cpu" = x86_64 -o "$grub_cpu" = i386 ]; then
		echo "$1 Press any key to return to the menu."
		play 1 0 30000
	else
		echo "$1 Press Esc to return to the menu."
		while sleep --interruptible 60; do true; done
	fi
}
EOF
}

# Loads the first of the images that GRUB loads.
entries_load_function() {
  cat <<'EOF'
function uefi_dirlist_tools_load {
	for uefi_dirlist_tools_image in "$@"; do
		if chainloader "$uefi_dirlist_tools_image"; then
			return 0
		fi
	done
	return 1
}
EOF
}

# Why the tool $1 did not start, in one line, on the menu's terminal, under
# the error GRUB printed for each image it could not load, until a key:
# GRUB's own wait for a key after an error, which follows, gives up after
# 10 s. GRUB sets $lockdown to y under Secure Boot, where it starts only
# images that shim trusts (by the firmware's db, shim's own key or a Machine
# Owner Key).
entries_refused_function() {
  cat <<EOF
function uefi_dirlist_tools_refused {
	if [ "\$lockdown" = y ]; then
		uefi_dirlist_tools_wait "\$1 is not trusted by Secure Boot. $1"
	else
		uefi_dirlist_tools_wait "\$1 could not be loaded. $2"
	fi
}
EOF
}

entries_block() {
  echo "if [ \"\$grub_platform\" = efi -a \"\$grub_cpu\" = $1 ]; then"
}

entries_block_end() {
  echo "fi"
}

# The images as the load function's arguments, each quoted for GRUB.
entries_images() {
  for entries_image in "$@"; do
    printf " '%s'" "$entries_image"
  done
}

# The head of the entry of the tool $2, its title $1: the menu line, then
# the access lines $3.
entries_head() {
  echo "menuentry '$1' --class efi \$menuentry_id_option 'uefi-dirlist-tools-$2' {"
  [ -z "$3" ] || echo "$3"
}

# Where GRUB holds Debian's loader, the dirlist entry removes it first, once
# a boot of GRUB (a second rmmod would fail, and say so), so that boot's
# status is dirlist's: the chainloader then starts the image as GRUB 2.06
# does, through the firmware's LoadImage, which shim's takes over under
# Secure Boot. What GRUB starts after it goes the same way.
entries_peimage=
dirlist_entry() {
  entries_head "$entries_title_dirlist" dirlist "$1"
  shift
  [ "$entries_peimage" != yes ] || cat <<'EOF'
	if [ "$uefi_dirlist_tools_peimage" != removed ]; then
		rmmod peimage
		set uefi_dirlist_tools_peimage=removed
	fi
EOF
  cat <<EOF
	if uefi_dirlist_tools_load$(entries_images "$@"); then
		uefi_dirlist_tools_screen
		clear
		if boot; then
			uefi_dirlist_tools_wait "dirlist has finished."
		else
			uefi_dirlist_tools_wait "dirlist ended with an error."
		fi
		uefi_dirlist_tools_menu
	else
		uefi_dirlist_tools_refused dirlist
	fi
}
EOF
}

# coldreset resets the machine and never comes back, unless the firmware
# has no cold reset to give.
coldreset_entry() {
  entries_head "$entries_title_coldreset" coldreset "$1"
  shift
  cat <<EOF
	if uefi_dirlist_tools_load$(entries_images "$@"); then
		boot
		uefi_dirlist_tools_wait "coldreset returned: the firmware did not reset."
	else
		uefi_dirlist_tools_refused coldreset
	fi
}
EOF
}
