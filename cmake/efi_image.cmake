# SPDX-License-Identifier: MIT
# add_efi_image(NAME ENTRY FUNCTION SBAT_GENERATION N [CODE_ONLY] [TEST]
#               [DEFINITIONS DEFS...] SOURCES...):
# builds NAME.efi for every architecture of the table (arches.cmake), an
# EFI application that starts at FUNCTION, links against nothing and
# carries its SBAT metadata (sbat/sbat.cpp) at generation N:
# ${CMAKE_BINARY_DIR}/NAME.efi for the table's first architecture,
# ${CMAKE_BINARY_DIR}/ARCH/NAME.efi for the others. DEFS are compile
# definitions of its own sources. CODE_ONLY says the tool has no variables.
# Each tool is one of EFI_TOOLS and needs a budget in every row. TEST makes
# an image the boot tests use and nothing ships:
# build/test-images/ARCH/NAME.efi, test_image.ARCH.NAME in the manifest.
# The target NAME builds them all; NAME_ARCH builds one.

find_program(LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(LD_LLD NAMES ld.lld ld.lld-14 REQUIRED)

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
  list(GET EFI_ARCHES 0 first)
  if(arch STREQUAL first)
    set(${var} ${CMAKE_BINARY_DIR}/${name}.efi PARENT_SCOPE)
  else()
    set(${var} ${CMAKE_BINARY_DIR}/${arch}/${name}.efi PARENT_SCOPE)
  endif()
endfunction()

# The objects of NAME for ARCH: OBJECTS from its sources (with the
# definitions DEFS), OBJECTS_sbat from its SBAT metadata, apart so that only
# that one sees the SBAT fields.
function(add_efi_objects objects name arch generation defs)
  add_library(${objects} OBJECT ${ARGN})
  target_compile_definitions(${objects} PRIVATE ${defs})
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
  if(EFI_PATCH_MACHINE_${arch})
    set(linked ${image}.linked)
    set(patch COMMAND pe_machine ${linked} ${image} ${EFI_PE_MACHINE_${arch}})
    set(byproducts BYPRODUCTS ${linked})
  endif()
  add_custom_command(
    OUTPUT ${image}
    ${byproducts}
    COMMAND ${CMAKE_COMMAND} -P ${EFI_LINK_SCRIPT} -- ${LLD_LINK}
            ${EFI_LINK_OPTIONS} ${link_options} ${EFI_LINK_FLAGS_${arch}}
            -machine:${EFI_LLD_MACHINE_${arch}} -entry:${entry} -out:${linked}
            $<TARGET_OBJECTS:${objects}> $<TARGET_OBJECTS:${objects}_sbat>
    ${patch}
    DEPENDS ${objects} $<TARGET_OBJECTS:${objects}> ${objects}_sbat
            $<TARGET_OBJECTS:${objects}_sbat> ${EFI_LINK_SCRIPT}
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

# IMAGE from OBJECTS (and OBJECTS_sbat) by ld.lld, as a static ELF beside
# it laid out by ARCH's linker script with its relocations kept, which
# elf2pe turns into the image.
function(efi_link_elf image arch entry objects)
  set(script ${EFI_LINKER_SCRIPT_${arch}})
  add_custom_command(
    OUTPUT ${image}
    BYPRODUCTS ${image}.elf
    COMMAND ${LD_LLD} -static -nostdlib --gc-sections -q -T ${script}
            -e ${entry} -o ${image}.elf
            $<TARGET_OBJECTS:${objects}> $<TARGET_OBJECTS:${objects}_sbat>
    COMMAND elf2pe ${image}.elf ${image}
    DEPENDS ${objects} $<TARGET_OBJECTS:${objects}> ${objects}_sbat
            $<TARGET_OBJECTS:${objects}_sbat> ${script} elf2pe
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

# Fails unless every row gives the tool NAME a budget.
function(efi_check_budgets name)
  foreach(arch IN LISTS EFI_ARCHES)
    if(NOT EFI_BUDGET_${arch}_${name})
      efi_arch_error(${arch} "no budget for ${name}")
    endif()
  endforeach()
endfunction()

function(add_efi_image name)
  cmake_parse_arguments(PARSE_ARGV 1 tool "CODE_ONLY;TEST" "ENTRY;SBAT_GENERATION"
                        "DEFINITIONS;SOURCES")
  set(fact image)
  if(tool_TEST)
    set(fact test_image)
  endif()
  set(link_options ${EFI_DATA_LINK_OPTIONS})
  if(tool_CODE_ONLY)
    set(link_options ${EFI_CODE_ONLY_LINK_OPTIONS})
  endif()
  if(NOT tool_TEST)
    efi_check_budgets(${name})
    set(EFI_TOOLS ${EFI_TOOLS} ${name} PARENT_SCOPE)
    manifest_fact(sbat.generation.${name} ${tool_SBAT_GENERATION})
  endif()
  add_custom_target(${name} ALL)
  foreach(arch IN LISTS EFI_ARCHES)
    set(objects ${name}_${arch}_objects)
    add_efi_objects(${objects} ${name} ${arch} ${tool_SBAT_GENERATION} "${tool_DEFINITIONS}"
                    ${tool_SOURCES})

    efi_image_file(image ${name} ${arch})
    if(tool_TEST)
      set(image ${CMAKE_BINARY_DIR}/test-images/${arch}/${name}.efi)
    endif()
    get_filename_component(image_dir ${image} DIRECTORY)
    file(MAKE_DIRECTORY ${image_dir})
    if(EFI_LINK_${arch} STREQUAL "elf")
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
