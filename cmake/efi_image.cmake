# SPDX-License-Identifier: MIT
# add_efi_image(NAME ENTRY FUNCTION SBAT_GENERATION N [CODE_ONLY] [TEST]
#               SOURCES...):
# builds NAME.efi for every architecture in EFI_ARCHES, an EFI application
# that starts at FUNCTION, links against nothing and carries its SBAT
# metadata (sbat/sbat.cpp) at generation N: ${CMAKE_BINARY_DIR}/NAME.efi for
# x64, ${CMAKE_BINARY_DIR}/ARCH/NAME.efi for the others. CODE_ONLY says the
# tool has no variables. TEST makes an image the boot tests use and nothing
# ships: build/test-images/ARCH/NAME.efi, test_image.ARCH.NAME in the
# manifest. The target NAME builds them all; NAME_ARCH builds one.

find_program(LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(LD_LLD NAMES ld.lld ld.lld-14 REQUIRED)

# One entry an architecture: clang's target, lld-link's machine, the flags
# that architecture needs beyond the shared ones to compile and to link, and
# the machine number the image must carry where lld-link writes another.
set(EFI_ARCHES x64 aa64 ia32 arm riscv64)
manifest_fact(arches "${EFI_ARCHES}")
set(EFI_MERGE_RDATA -merge:.rdata=.text) # constants beside the code: one section fewer
set(EFI_TARGET_x64 x86_64-unknown-windows)
set(EFI_MACHINE_x64 x64)
set(EFI_FLAGS_x64 -mno-red-zone)  # firmware interrupts use our stack
set(EFI_LINK_FLAGS_x64 ${EFI_MERGE_RDATA})
set(EFI_TARGET_aa64 aarch64-unknown-windows)
set(EFI_MACHINE_aa64 arm64)
set(EFI_FLAGS_aa64)
set(EFI_LINK_FLAGS_aa64 ${EFI_MERGE_RDATA})
set(EFI_TARGET_ia32 i686-unknown-windows)
set(EFI_MACHINE_ia32 x86)
set(EFI_FLAGS_ia32)
set(EFI_LINK_FLAGS_ia32 ${EFI_MERGE_RDATA})
# 32-bit ARM, Thumb-2. No MOVW/MOVT pairs: U-Boot refuses their THUMB_MOV32
# base relocations, not the HIGHLOW ones of a constant loaded from memory.
# Constants stay in .rdata: lld sets the Thumb bit (bit 0) on the address of
# anything in an executable section, so a string there would print from its
# second character. lld-link writes the machine ARMNT (0x01C4), which AAVMF
# refuses; the UEFI standard's ARM machine is ARMTHUMB_MIXED (0x01C2).
set(EFI_TARGET_arm thumbv7-unknown-windows)
set(EFI_MACHINE_arm arm)
set(EFI_FLAGS_arm -mno-movt)
set(EFI_LINK_FLAGS_arm)
set(EFI_PE_MACHINE_arm 0x01C2)
# RISC-V 64: no Debian linker writes its PE images, so ld.lld links a static
# ELF laid out as the image by its linker script and elf2pe converts it.
# The medium code model and no relaxation keep every reference PC-relative:
# the image needs no base relocation.
set(EFI_TARGET_riscv64 riscv64-unknown-elf)
set(EFI_LINKER_riscv64 elf)
set(EFI_LINKER_SCRIPT_riscv64 ${CMAKE_SOURCE_DIR}/host/elf2pe/riscv64.ld)
set(EFI_FLAGS_riscv64 -march=rv64imac -mabi=lp64 -mcmodel=medany -fno-pic -mno-relax)

set(EFI_COMPILE_OPTIONS
    -ffreestanding -nostdinc          # no library, no headers but ours
    -fno-exceptions -fno-rtti
    -fno-stack-protector -mno-stack-arg-probe
    -fno-unwind-tables -fno-asynchronous-unwind-tables
    -fstack-usage                     # frame sizes, for the stack test
    -Oz -g0)                          # the same code whatever the build type

set(EFI_LINK_OPTIONS
    -subsystem:efi_application -nodefaultlib
    -nxcompat -opt:ref -opt:icf
    -debug:none -timestamp:0)         # byte-identical rebuilds
# Where a tool's variables go. lld-link folds .bss into .data; with no
# initialised byte in .data that gives a section flagged as initialised data
# but with no file data, which strict loaders (shim) refuse. So .bss stays a
# section of its own, of uninitialised data. lld-link then adds its own rule
# .bss=.data after this one and warns that this one holds: lld_link.cmake
# drops that line.
set(EFI_DATA_LINK_OPTIONS -merge:.bss=.bss)
# A tool with no variables folds its objects' empty .data (and .bss, which
# lld-link folds into .data) into .text: lld-link sizes the headers for every
# section it was given, also one that ends up empty and is left out, and one
# more would push them past 512 bytes. The image tests check that the
# objects of such a tool hold no variable.
set(EFI_CODE_ONLY_LINK_OPTIONS -merge:.data=.text)
set(EFI_SBAT_SOURCE ${CMAKE_SOURCE_DIR}/sbat/sbat.cpp)
set(EFI_LINK_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/lld_link.cmake)

# Where the image NAME for ARCH lands.
function(efi_image_file var name arch)
  if(arch STREQUAL "x64")
    set(${var} ${CMAKE_BINARY_DIR}/${name}.efi PARENT_SCOPE)
  else()
    set(${var} ${CMAKE_BINARY_DIR}/${arch}/${name}.efi PARENT_SCOPE)
  endif()
endfunction()

# The objects of NAME for ARCH: OBJECTS from its sources, OBJECTS_sbat
# from its SBAT metadata, apart so that only that one sees the SBAT fields.
function(add_efi_objects objects name arch generation)
  add_library(${objects} OBJECT ${ARGN})
  target_compile_definitions(${objects} PRIVATE
    WALK_MAX_DEPTH=${WALK_MAX_DEPTH} WALK_MAX_OPENS=${WALK_MAX_OPENS})
  add_library(${objects}_sbat OBJECT ${EFI_SBAT_SOURCE})
  target_compile_definitions(${objects}_sbat PRIVATE
    SBAT_COMPONENT="${name}" SBAT_GENERATION="${generation}"
    SBAT_PACKAGE="${PROJECT_NAME}" SBAT_VERSION="${PROJECT_VERSION}"
    SBAT_URL="${PROJECT_HOMEPAGE_URL}")
  foreach(library ${objects} ${objects}_sbat)
    target_compile_options(${library} PRIVATE --target=${EFI_TARGET_${arch}}
                           ${EFI_FLAGS_${arch}} ${EFI_COMPILE_OPTIONS})
    target_include_directories(${library} PRIVATE ${FIRMWARE_DIR})
  endforeach()
endfunction()

# IMAGE from OBJECTS (and OBJECTS_sbat) by lld-link. Where lld-link's
# machine is not the image's, it links to a file beside the image, which
# pe_machine copies with the right one.
function(efi_link_pe image arch entry objects link_options)
  set(linked ${image})
  set(patch)
  set(byproducts)
  if(EFI_PE_MACHINE_${arch})
    set(linked ${image}.linked)
    set(patch COMMAND pe_machine ${linked} ${image} ${EFI_PE_MACHINE_${arch}})
    set(byproducts BYPRODUCTS ${linked})
  endif()
  add_custom_command(
    OUTPUT ${image}
    ${byproducts}
    COMMAND ${CMAKE_COMMAND} -P ${EFI_LINK_SCRIPT} -- ${LLD_LINK}
            ${EFI_LINK_OPTIONS} ${link_options} ${EFI_LINK_FLAGS_${arch}}
            -machine:${EFI_MACHINE_${arch}} -entry:${entry} -out:${linked}
            $<TARGET_OBJECTS:${objects}> $<TARGET_OBJECTS:${objects}_sbat>
    ${patch}
    DEPENDS ${objects} $<TARGET_OBJECTS:${objects}> ${objects}_sbat
            $<TARGET_OBJECTS:${objects}_sbat> ${EFI_LINK_SCRIPT}
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

# IMAGE from OBJECTS (and OBJECTS_sbat) by ld.lld, as a static ELF beside
# it with its relocations kept, which elf2pe turns into the image.
function(efi_link_elf image arch entry objects)
  add_custom_command(
    OUTPUT ${image}
    BYPRODUCTS ${image}.elf
    COMMAND ${LD_LLD} -static -nostdlib --gc-sections -q -T ${EFI_LINKER_SCRIPT_${arch}}
            -e ${entry} -o ${image}.elf
            $<TARGET_OBJECTS:${objects}> $<TARGET_OBJECTS:${objects}_sbat>
    COMMAND elf2pe ${image}.elf ${image}
    DEPENDS ${objects} $<TARGET_OBJECTS:${objects}> ${objects}_sbat
            $<TARGET_OBJECTS:${objects}_sbat> ${EFI_LINKER_SCRIPT_${arch}} elf2pe
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

function(add_efi_image name)
  cmake_parse_arguments(PARSE_ARGV 1 tool "CODE_ONLY;TEST" "ENTRY;SBAT_GENERATION" "SOURCES")
  set(fact image)
  if(tool_TEST)
    set(fact test_image)
  endif()
  set(link_options ${EFI_DATA_LINK_OPTIONS})
  if(tool_CODE_ONLY)
    set(link_options ${EFI_CODE_ONLY_LINK_OPTIONS})
  endif()
  if(NOT tool_TEST)
    manifest_fact(sbat.generation.${name} ${tool_SBAT_GENERATION})
  endif()
  add_custom_target(${name} ALL)
  foreach(arch IN LISTS EFI_ARCHES)
    set(objects ${name}_${arch}_objects)
    add_efi_objects(${objects} ${name} ${arch} ${tool_SBAT_GENERATION} ${tool_SOURCES})

    efi_image_file(image ${name} ${arch})
    if(tool_TEST)
      set(image ${CMAKE_BINARY_DIR}/test-images/${arch}/${name}.efi)
    endif()
    get_filename_component(image_dir ${image} DIRECTORY)
    file(MAKE_DIRECTORY ${image_dir})
    if(EFI_LINKER_${arch} STREQUAL "elf")
      efi_link_elf(${image} ${arch} ${tool_ENTRY} ${objects})
    else()
      efi_link_pe(${image} ${arch} ${tool_ENTRY} ${objects} "${link_options}")
    endif()
    add_custom_target(${name}_${arch} DEPENDS ${image})
    manifest_fact(${fact}.${arch}.${name} ${image})
    manifest_fact(objects.${arch}.${name} "$<JOIN:$<TARGET_OBJECTS:${objects}>, >")
    add_dependencies(${name} ${name}_${arch})
  endforeach()
endfunction()
