# SPDX-License-Identifier: MIT
# add_efi_image(NAME ENTRY SOURCES...): builds NAME.efi for every
# architecture in EFI_ARCHES, an EFI application that links against
# nothing: ${CMAKE_BINARY_DIR}/NAME.efi for x64, ${CMAKE_BINARY_DIR}/ARCH/NAME.efi
# for the others. The target NAME builds them all; NAME_ARCH builds one.

find_program(LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

# One entry an architecture: clang's target, lld-link's machine, and the
# flags that architecture needs beyond the shared ones.
set(EFI_ARCHES x64 aa64 ia32)
manifest_fact(arches "${EFI_ARCHES}")
set(EFI_TARGET_x64 x86_64-unknown-windows)
set(EFI_MACHINE_x64 x64)
set(EFI_FLAGS_x64 -mno-red-zone)  # firmware interrupts use our stack
set(EFI_TARGET_aa64 aarch64-unknown-windows)
set(EFI_MACHINE_aa64 arm64)
set(EFI_FLAGS_aa64)
set(EFI_TARGET_ia32 i686-unknown-windows)
set(EFI_MACHINE_ia32 x86)
set(EFI_FLAGS_ia32)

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
    -debug:none -timestamp:0          # byte-identical rebuilds
    -merge:.rdata=.text)              # constants beside the code: read-only, one section fewer

# Where the image NAME for ARCH lands.
function(efi_image_file var name arch)
  if(arch STREQUAL "x64")
    set(${var} ${CMAKE_BINARY_DIR}/${name}.efi PARENT_SCOPE)
  else()
    set(${var} ${CMAKE_BINARY_DIR}/${arch}/${name}.efi PARENT_SCOPE)
  endif()
endfunction()

# add_efi_image(NAME ENTRY [TEST] SOURCES...): with TEST, an image the boot
# tests use and nothing ships: build/test-images/ARCH/NAME.efi, named
# test_image.ARCH.NAME in the manifest.
function(add_efi_image name entry)
  set(sources ${ARGN})
  set(fact image)
  if(ARGV2 STREQUAL "TEST")
    list(POP_FRONT sources)
    set(fact test_image)
  endif()
  add_custom_target(${name} ALL)
  foreach(arch IN LISTS EFI_ARCHES)
    set(objects ${name}_${arch}_objects)
    add_library(${objects} OBJECT ${sources})
    target_compile_options(${objects} PRIVATE --target=${EFI_TARGET_${arch}}
                           ${EFI_FLAGS_${arch}} ${EFI_COMPILE_OPTIONS})
    target_include_directories(${objects} PRIVATE ${FIRMWARE_DIR})
    target_compile_definitions(${objects} PRIVATE WALK_MAX_DEPTH=${WALK_MAX_DEPTH}
                               WALK_MAX_OPENS=${WALK_MAX_OPENS})

    efi_image_file(image ${name} ${arch})
    if(fact STREQUAL "test_image")
      set(image ${CMAKE_BINARY_DIR}/test-images/${arch}/${name}.efi)
    endif()
    get_filename_component(image_dir ${image} DIRECTORY)
    file(MAKE_DIRECTORY ${image_dir})
    add_custom_command(
      OUTPUT ${image}
      COMMAND ${LLD_LINK} ${EFI_LINK_OPTIONS} -machine:${EFI_MACHINE_${arch}}
              -entry:${entry} -out:${image} $<TARGET_OBJECTS:${objects}>
      DEPENDS ${objects} $<TARGET_OBJECTS:${objects}>
      COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${name}_${arch} DEPENDS ${image})
    manifest_fact(${fact}.${arch}.${name} ${image})
    manifest_fact(objects.${arch}.${name} "$<JOIN:$<TARGET_OBJECTS:${objects}>, >")
    add_dependencies(${name} ${name}_${arch})
  endforeach()
endfunction()
