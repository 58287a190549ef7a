# SPDX-License-Identifier: MIT
# Shared by the scripts: sourced, not run. The firmware kinds the tools boot
# on under QEMU, named ARCH-FAMILY, one entry each:
#   qemu, machine, cpu   qemu-system-QEMU -machine MACHINE [-cpu CPU]
#                        (smm=on: the flash is SMM-protected, as a secure
#                        x86 build needs)
#   code, vars           the firmware and the variable store it starts from
#                        (pflash; a copy of vars is used), or
#   bios                 one image loaded with -bios
#   secure_*             code, vars and (if another) machine of the Secure
#                        Boot variant with the ovmf package's test keys
#                        enrolled
#   disks                how the disks attach: sata (q35's AHCI ports) or
#                        virtio (PCI)
#   shell                how commands reach the firmware and how it reports
#                        back: edk2 (its UEFI shell runs startup.nsh) or
#                        uboot (commands typed over the serial console)
#   packages             the Debian packages that hold it
declare -A FIRMWARE_KINDS=(
  [x64-edk2]="qemu=x86_64 machine=q35 disks=sata shell=edk2
    code=/usr/share/OVMF/OVMF_CODE_4M.fd vars=/usr/share/OVMF/OVMF_VARS_4M.fd
    secure_code=/usr/share/OVMF/OVMF_CODE_4M.snakeoil.fd
    secure_vars=/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd secure_machine=q35,smm=on
    packages=qemu-system-x86,ovmf"
  # The only IA32 build in the package is the Secure-Boot-capable one; its
  # variable store enrolls no keys, so any image runs.
  [ia32-edk2]="qemu=i386 machine=q35,smm=on disks=sata shell=edk2
    code=/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd vars=/usr/share/OVMF/OVMF32_VARS_4M.fd
    packages=qemu-system-x86,ovmf-ia32"
  [aa64-edk2]="qemu=aarch64 machine=virt cpu=cortex-a57 disks=virtio shell=edk2
    code=/usr/share/AAVMF/AAVMF_CODE.fd vars=/usr/share/AAVMF/AAVMF_VARS.fd
    secure_code=/usr/share/AAVMF/AAVMF_CODE.snakeoil.fd
    secure_vars=/usr/share/AAVMF/AAVMF_VARS.snakeoil.fd
    packages=qemu-system-arm,qemu-efi-aarch64"
  # q35's AHCI rather than the PC's IDE, whose probe waits 1.2 s for each
  # of its four places that holds no disk.
  [x64-uboot]="qemu=x86_64 machine=q35 disks=sata shell=uboot
    bios=/usr/lib/u-boot/qemu-x86_64/u-boot.rom packages=qemu-system-x86,u-boot-qemu"
  [aa64-uboot]="qemu=aarch64 machine=virt cpu=cortex-a57 disks=virtio shell=uboot
    bios=/usr/lib/u-boot/qemu_arm64/u-boot.bin packages=qemu-system-arm,u-boot-qemu"
)

# Every kind, one a line, in a stable order; with "secure", only those that
# have a Secure Boot variant.
firmware_kinds() { # [secure]
  local kind
  for kind in "${!FIRMWARE_KINDS[@]}"; do
    [ "${1:-}" != secure ] || [[ ${FIRMWARE_KINDS[$kind]} == *secure_code=* ]] || continue
    echo "$kind"
  done | sort
}

# Sets the fields of KIND's entry as variables, and arch from its name.
# Fails for a kind with no entry.
firmware_kind() { # KIND
  local entry=${FIRMWARE_KINDS[$1]:-} field
  [ -n "$entry" ] || return 1
  qemu= machine= cpu= code= vars= bios= secure_code= secure_vars= secure_machine=
  disks= shell= packages=
  for field in $entry; do
    printf -v "${field%%=*}" '%s' "${field#*=}"
  done
  arch=${1%%-*}
  shell_traits
}

# Nothing when ARCH-FAMILY has an entry, else one line naming what would do.
firmware_choice_error() { # ARCH FAMILY
  local arches families
  arches=$(firmware_kinds | sed 's/-.*//' | sort -u | tr '\n' ' ')
  families=$(firmware_kinds | sed 's/.*-//' | sort -u | tr '\n' ' ')
  if ! [[ " $arches" == *" $1 "* ]]; then
    echo "unknown ARCH '$1'; the valid ones: ${arches% }"
  elif ! [[ " $families" == *" $2 "* ]]; then
    echo "unknown FIRMWARE '$2'; the valid ones: ${families% }"
  elif [ -z "${FIRMWARE_KINDS[$1-$2]:-}" ]; then
    echo "no FIRMWARE '$2' for ARCH '$1'; the valid ones for $1:" \
      "$(firmware_kinds | sed -n "s/^$1-//p" | tr '\n' ' ' | sed 's/ $//')"
  fi
}

# The QEMU arguments that attach FILE as disk I.
disk_args() { # I FILE
  local device
  case "$disks" in
    sata) device=ide-hd,bus=ide.$1 ;;
    virtio) device=virtio-blk-pci,addr=$(printf '%x' $(($1 + 1))) ;;
  esac
  echo "-drive if=none,id=disk$1,format=raw,file=$2 -device $device,drive=disk$1"
}

# How EDK2's boot manager names disk I in a device path (a basic regex).
disk_path() { # I
  case "$disks" in
    sata) echo "Sata(0x$1," ;;
    virtio) printf 'Pci(0x%X,0x0)\n' $(($1 + 1)) ;;
  esac
}

# What the family's shell shows: the status of an image that returned
# success, the line end of the text an image prints, what the firmware
# itself prints when an image resets the platform, and (a basic regex) the
# firmware's last line before an image starts, if it prints one. And how
# its waits are skipped: the line after which a key ends a countdown, and
# the QEMU arguments that end any other wait.
shell_traits() {
  case "$shell" in
    # QEMU's boot menu setting is the EDK2 boot manager's wait for a key:
    # AAVMF would otherwise wait 5 s at every boot.
    edk2) status_ok=0x0 line_end=$'\r\n' reset_text= start_line=
          countdown="startup.nsh or any other key" no_wait="-boot menu=on,splash-time=0" ;;
    # U-Boot's console turns every "\n" into "\r\n", also after an "\r".
    uboot) status_ok=0 line_end=$'\r\r\n' reset_text="resetting ..." start_line="^Booting /"
           countdown="Hit any key to stop autoboot" no_wait= ;;
  esac
}

# U-Boot's name for the disks' kind.
uboot_disks() {
  if [ "$disks" = sata ]; then echo scsi; else echo "$disks"; fi
}

# The shell's lines for STEP (see boot.sh), with the tools on disk I.
shell_lines() { # I STEP
  local verb=${2%% *} rest=${2#* }
  case "$shell-$verb" in
    *-echo) echo "echo \"$rest\"" ;;
    *-raw) echo "$rest" ;;
    edk2-run) echo "$rest.efi" ;;
    edk2-status) echo "echo \"$rest-status %lasterror%\"" ;;
    # The ADDR:SIZE form: after a plain bootefi of an image loaded from a
    # disk, U-Boot's $? is 1 whatever the image returned.
    uboot-run) printf '%s\n' "load $(uboot_disks) $1 \${loadaddr} $rest.efi" \
                 'bootefi ${loadaddr}:${filesize}' ;;
    uboot-status) echo "echo \"$rest-status \$?\"" ;;
    *) echo "kinds.sh: no step '$2' for $shell" >&2; return 1 ;;
  esac
}

# The lines that go to the shell: for edk2 a startup.nsh (CR LF line ends)
# that goes to the tools' volume FS<I>; for uboot the lines to type, after
# finding the disks.
shell_script() { # I STEP...
  local i=$1 step
  shift
  case "$shell" in
    edk2) printf '@echo -off\r\nFS%s:\r\n' "$i" ;;
    uboot) echo "$(uboot_disks) scan" ;;
  esac
  for step in "$@"; do
    shell_lines "$i" "$step"
  done | if [ "$shell" = edk2 ]; then sed 's/$/\r/'; else cat; fi
}
