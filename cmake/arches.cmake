# SPDX-License-Identifier: MIT
# The architectures the tools are built for, one row each: all that the
# build, the tests, the package, the benchmarks and the boot harness need to
# know of one, written here alone and carried into the build's manifest as
# arch.ARCH.KEY (KEY the field's name in lower case; budget.TOOL for each
# budget). The manifest's arches lists them in the order of the rows.
#
# An architecture's name is its UEFI short name in lower case, the name
# shim and GRUB give their images (shimx64.efi) and the package ours
# (dirlistx64.efi): EFI_UEFI_ARCH is that short name (X64) and
# EFI_BOOT_FILE_ARCH the file the firmware starts from removable media, in
# \EFI\BOOT\ (BOOTX64.EFI). The first row is the tools' own architecture,
# whose images land in the build folder itself.
#
# efi_arch(ARCH
#   TARGET TRIPLE [FLAGS FLAGS...]  clang's --target, and the compile flags
#                                   the architecture needs beyond the shared
#                                   ones (efi_image.cmake)
#   PE_MACHINE 0xNNNN               the machine number the image carries
#   PE_FORMAT PE32+|PE32            the format of its optional header
#   LINK lld-link LLD_MACHINE M [LINK_FLAGS FLAGS...] [PATCH_MACHINE]
#                                   linked by lld-link -machine:M; with
#                                   PATCH_MACHINE, lld-link writes another
#                                   machine number, which pe_machine replaces
#   LINK elf LINKER_SCRIPT FILE     linked by ld.lld as a static ELF laid out
#                                   by FILE, which elf2pe turns into the image
#   GRUB_CPU CPU                    GRUB's $grub_cpu on that firmware
#   DEBIAN ARCH                     Debian's name of the architecture
#   [SIGNED_LOADERS PACKAGES...]    Debian's packages of the signed shim,
#                                   MokManager and GRUB (harness/loaders.sh)
#   [GRUB_PACKAGE PACKAGE]          Debian's GRUB for that firmware
#   [GRUB_SINCE RELEASE]            the first release that has PACKAGE, for
#                                   a GRUB of an architecture that older
#                                   releases' archives lack: where this
#                                   release's (apt's lists) has none of
#                                   DEBIAN's packages, the GRUB is left out,
#                                   in one line that says so and names RELEASE
#   [SINCE RELEASE]                 the first release whose compiler and
#                                   linker have the target, for a row that
#                                   older ones cannot build: where this
#                                   build's cannot, the row is left out, in
#                                   one line that says so and names RELEASE
#   BUDGETS TOOL=BYTES...)          the size budget of each tool's image
#                                   (bench/benchmarks.sh)
# sets EFI_FIELD_ARCH for each field (EFI_TARGET_x64, ...; EFI_BUDGET_ARCH_TOOL
# for each budget, EFI_PATCH_MACHINE_ARCH true or false) and appends ARCH
# to EFI_ARCHES; a row left out sets nothing but its manifest line
# left_out.ARCH, the line it was left out with, and appends ARCH to
# EFI_ARCHES_LEFT_OUT; a GRUB left out leaves GRUB_PACKAGE empty and sets the
# line as left_out_grub.ARCH. The manifest's arches_without_grub lists those
# whose firmware gets no GRUB from the build: no SIGNED_LOADERS, no GRUB_PACKAGE.

set(EFI_ARCH_VALUES TARGET PE_MACHINE PE_FORMAT LINK LLD_MACHINE LINKER_SCRIPT GRUB_CPU DEBIAN
    GRUB_PACKAGE GRUB_SINCE SINCE)
set(EFI_ARCH_LISTS FLAGS LINK_FLAGS SIGNED_LOADERS)
set(EFI_ARCH_NEEDED TARGET PE_MACHINE PE_FORMAT LINK GRUB_CPU DEBIAN BUDGETS)
set(EFI_ARCH_NEEDED_lld-link LLD_MACHINE)
set(EFI_ARCH_NEEDED_elf LINKER_SCRIPT)
set(EFI_ARCH_FORBIDDEN_elf LLD_MACHINE LINK_FLAGS PATCH_MACHINE)

# One line naming the row and what is wrong with it.
function(efi_arch_error arch problem)
  message(FATAL_ERROR "cmake/arches.cmake: the row of ${arch}: ${problem}")
endfunction()

# Fails unless ROW's fields (parsed into row_FIELD) are those its way of
# linking needs.
function(efi_arch_check arch)
  if(row_UNPARSED_ARGUMENTS)
    list(JOIN row_UNPARSED_ARGUMENTS " " unknown)
    efi_arch_error(${arch} "unknown field in '${unknown}'")
  endif()
  if(NOT row_LINK MATCHES "^(lld-link|elf)$")
    efi_arch_error(${arch} "LINK is '${row_LINK}', not lld-link or elf")
  endif()
  foreach(field ${EFI_ARCH_NEEDED} ${EFI_ARCH_NEEDED_${row_LINK}})
    if(NOT row_${field})
      efi_arch_error(${arch} "no ${field}")
    endif()
  endforeach()
  foreach(field ${EFI_ARCH_FORBIDDEN_${row_LINK}})
    if(row_${field})
      efi_arch_error(${arch} "${field} with LINK ${row_LINK}")
    endif()
  endforeach()
  if(NOT row_PE_MACHINE MATCHES "^0x[0-9A-F][0-9A-F][0-9A-F][0-9A-F]$")
    efi_arch_error(${arch} "PE_MACHINE '${row_PE_MACHINE}' is not 0x and 4 hex digits")
  endif()
  if(NOT row_PE_FORMAT MATCHES "^PE32\\+?$")
    efi_arch_error(${arch} "PE_FORMAT '${row_PE_FORMAT}' is not PE32+ or PE32")
  endif()
endfunction()

# The linkers of the two routes; a row's probe links with ld.lld too.
find_program(LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(LD_LLD NAMES ld.lld ld.lld-14 REQUIRED)

# Sets FAULT to what this build's compiler or, on the ELF route, linker
# cannot do for the row ARCH (parsed into row_FIELD), empty if they can: a
# function compiled with the row's target and flags, linked by its script.
function(efi_arch_probe fault arch)
  set(dir ${CMAKE_BINARY_DIR}/arch-probe/${arch})
  file(WRITE ${dir}/probe.cpp "extern \"C\" int ProbeMain() { return 0; }\n")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} --target=${row_TARGET} ${row_FLAGS}
                          -ffreestanding -c ${dir}/probe.cpp -o ${dir}/probe.o
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  set(problem)
  if(failed)
    set(problem "clang ${CMAKE_CXX_COMPILER_VERSION} cannot compile for ${row_TARGET}")
  elseif(row_LINK STREQUAL "elf")
    execute_process(COMMAND ${LD_LLD} -static -nostdlib -T ${row_LINKER_SCRIPT} -e ProbeMain
                            -o ${dir}/probe.elf ${dir}/probe.o
                    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(failed)
      set(problem "ld.lld cannot link for ${row_TARGET}")
    endif()
  endif()
  set(${fault} "${problem}" PARENT_SCOPE)
endfunction()

# Sets FAULT to the line that leaves out the GRUB of the row ARCH (parsed
# into row_FIELD), empty if this release has it: the archive's Release
# files, as apt's lists hold them, name no DEBIAN architecture. No lists
# tell nothing: the GRUB stays.
function(efi_arch_grub_probe fault arch)
  file(GLOB releases /var/lib/apt/lists/*Release)
  set(named)
  foreach(release IN LISTS releases)
    file(STRINGS ${release} architectures REGEX "^Architectures:.* ${row_DEBIAN}( |$)")
    list(APPEND named ${architectures})
  endforeach()
  set(line)
  if(releases AND NOT named)
    file(STRINGS /etc/os-release name REGEX "^PRETTY_NAME=")
    string(REGEX REPLACE "^PRETTY_NAME=\"?([^\"]*)\"?$" "\\1" name "${name}")
    string(CONCAT line "cmake/arches.cmake: ${arch}'s GRUB left out: ${name} has no "
           "${row_GRUB_PACKAGE} (${row_GRUB_SINCE} has it)")
  endif()
  set(${fault} "${line}" PARENT_SCOPE)
endfunction()

function(efi_arch arch)
  cmake_parse_arguments(PARSE_ARGV 1 row "PATCH_MACHINE" "${EFI_ARCH_VALUES}"
                        "${EFI_ARCH_LISTS};BUDGETS")
  efi_arch_check(${arch})
  if(row_SINCE)
    efi_arch_probe(fault ${arch})
    if(fault)
      set(line "cmake/arches.cmake: ${arch} left out: ${fault} (${row_SINCE}'s can)")
      message(NOTICE "${line}")
      manifest_fact(left_out.${arch} "${line}")
      set(EFI_ARCHES_LEFT_OUT ${EFI_ARCHES_LEFT_OUT} ${arch} PARENT_SCOPE)
      return()
    endif()
  endif()
  if(row_GRUB_SINCE)
    efi_arch_grub_probe(line ${arch})
    if(line)
      message(NOTICE "${line}")
      manifest_fact(left_out_grub.${arch} "${line}")
      set(row_GRUB_PACKAGE)
    endif()
  endif()
  if(NOT row_SIGNED_LOADERS AND NOT row_GRUB_PACKAGE)
    set(EFI_ARCHES_WITHOUT_GRUB ${EFI_ARCHES_WITHOUT_GRUB} ${arch} PARENT_SCOPE)
  endif()
  string(TOUPPER ${arch} row_UEFI)
  set(row_BOOT_FILE BOOT${row_UEFI}.EFI)
  foreach(field UEFI BOOT_FILE ${EFI_ARCH_VALUES} ${EFI_ARCH_LISTS} PATCH_MACHINE)
    string(TOLOWER ${field} key)
    set(EFI_${field}_${arch} "${row_${field}}" PARENT_SCOPE)
    manifest_fact(arch.${arch}.${key} "${row_${field}}")
  endforeach()
  foreach(budget IN LISTS row_BUDGETS)
    if(NOT budget MATCHES "^([a-z0-9_]+)=([1-9][0-9]*)$")
      efi_arch_error(${arch} "budget '${budget}' is not TOOL=BYTES")
    endif()
    set(EFI_BUDGET_${arch}_${CMAKE_MATCH_1} ${CMAKE_MATCH_2} PARENT_SCOPE)
    manifest_fact(arch.${arch}.budget.${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endforeach()
  set(EFI_BUDGETS_${arch} ${row_BUDGETS} PARENT_SCOPE)
  set(EFI_ARCHES ${EFI_ARCHES} ${arch} PARENT_SCOPE)
endfunction()

set(EFI_ARCHES)
set(EFI_ARCHES_LEFT_OUT)
set(EFI_ARCHES_WITHOUT_GRUB)
set(EFI_MERGE_RDATA -merge:.rdata=.text) # constants beside the code: one section fewer

efi_arch(x64
  TARGET x86_64-unknown-windows
  FLAGS -mno-red-zone # firmware interrupts use our stack
  LINK lld-link LLD_MACHINE x64 LINK_FLAGS ${EFI_MERGE_RDATA}
  PE_MACHINE 0x8664 PE_FORMAT PE32+
  GRUB_CPU x86_64 DEBIAN amd64
  SIGNED_LOADERS shim-signed shim-helpers-amd64-signed grub-efi-amd64-signed
  GRUB_PACKAGE grub-efi-amd64-bin
  BUDGETS dirlist=3584 coldreset=1536)

efi_arch(aa64
  TARGET aarch64-unknown-windows
  LINK lld-link LLD_MACHINE arm64 LINK_FLAGS ${EFI_MERGE_RDATA}
  PE_MACHINE 0xAA64 PE_FORMAT PE32+
  GRUB_CPU arm64 DEBIAN arm64
  SIGNED_LOADERS shim-signed shim-helpers-arm64-signed grub-efi-arm64-signed
  GRUB_PACKAGE grub-efi-arm64-bin
  BUDGETS dirlist=4096 coldreset=1536)

# Debian signs no boot program for IA32 firmware.
efi_arch(ia32
  TARGET i686-unknown-windows
  LINK lld-link LLD_MACHINE x86 LINK_FLAGS ${EFI_MERGE_RDATA}
  PE_MACHINE 0x014C PE_FORMAT PE32
  GRUB_CPU i386 DEBIAN i386
  GRUB_PACKAGE grub-efi-ia32-bin
  BUDGETS dirlist=4096 coldreset=1536)

# 32-bit ARM, Thumb-2. No MOVW/MOVT pairs: U-Boot refuses their THUMB_MOV32
# base relocations, not the HIGHLOW ones of a constant loaded from memory.
# Constants stay in .rdata: lld sets the Thumb bit (bit 0) on the address of
# anything in an executable section, so a string there would print from its
# second character. lld-link writes the machine ARMNT (0x01C4), which AAVMF
# refuses; the UEFI standard's ARM machine is ARMTHUMB_MIXED (0x01C2).
efi_arch(arm
  TARGET thumbv7-unknown-windows
  FLAGS -mno-movt
  LINK lld-link LLD_MACHINE arm PATCH_MACHINE
  PE_MACHINE 0x01C2 PE_FORMAT PE32
  GRUB_CPU arm DEBIAN armhf
  GRUB_PACKAGE grub-efi-arm-bin
  BUDGETS dirlist=4608 coldreset=1536)

# RISC-V 64: no Debian linker writes its PE images, so ld.lld links a static
# ELF laid out as the image and elf2pe converts it. The medium code model
# and no relaxation keep every reference PC-relative: the image needs no
# base relocation. GRUB for RISC-V firmware is a package of Debian's riscv64
# architecture, which Debian 12's archive has not.
efi_arch(riscv64
  TARGET riscv64-unknown-elf
  FLAGS -march=rv64imac -mabi=lp64 -mcmodel=medany -fno-pic -mno-relax
  LINK elf LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/host/elf2pe/riscv64.ld
  PE_MACHINE 0x5064 PE_FORMAT PE32+
  GRUB_CPU riscv64 DEBIAN riscv64
  GRUB_PACKAGE grub-efi-riscv64-bin GRUB_SINCE "Debian 13"
  BUDGETS dirlist=3584 coldreset=1536)

# LoongArch 64, the ELF route as RISC-V 64's. clang turns on the SIMD
# extension (LSX), which the firmware leaves off; without direct access,
# another file's variable is reached through a GOT, which a PE image cannot
# hold. What is left is PC-relative but for 64-bit addresses in data.
# Debian 12's clang 14 has no LoongArch target, Debian 13's clang 19 has;
# Debian has no GRUB, shim or signed boot program for LoongArch firmware.
efi_arch(loongarch64
  TARGET loongarch64-unknown-elf
  FLAGS -mno-lsx -fno-pic -fdirect-access-external-data
  LINK elf LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/host/elf2pe/loongarch64.ld
  PE_MACHINE 0x6264 PE_FORMAT PE32+
  GRUB_CPU loongarch64 DEBIAN loong64
  SINCE "Debian 13"
  BUDGETS dirlist=4096 coldreset=1536)

manifest_fact(arches "${EFI_ARCHES}")
manifest_fact(arches_without_grub "${EFI_ARCHES_WITHOUT_GRUB}")
