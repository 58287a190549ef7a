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

# efi_compile(OBJECT NAME ARCH SOURCE [DEFS...]): SOURCE compiled for ARCH,
# with the definitions DEFS, into an object of the image NAME, in the
# build's efi-objects/ARCH/NAME/ (the .su of -fstack-usage beside it);
# OBJECT is set to its path. The command is written whole here, not left to
# CMake's compile rule, which adds CMAKE_CXX_FLAGS and the build type's
# flags: those are the build machine's (CXXFLAGS; dpkg-buildflags in a
# package build), for the programs that run there. In an image they would
# make its bytes depend on who built it (-fcf-protection's ENDBR on x86,
# -mbranch-protection on an arm64 builder) or stop the build (Debian 13's
# -fstack-clash-protection is unused on these targets, and warnings are
# fatal). The warnings and the language standard are the host code's.
function(efi_compile object name arch source)
  cmake_path(ABSOLUTE_PATH source)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
  set(path ${CMAKE_BINARY_DIR}/efi-objects/${arch}/${name}/${relative}.o)
  get_filename_component(dir ${path} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  set(defs ${ARGN})
  list(TRANSFORM defs PREPEND -D)
  add_custom_command(
    OUTPUT ${path}
    COMMAND ${CMAKE_CXX_COMPILER} ${defs} -I${FIRMWARE_DIR} ${WARNING_OPTIONS}
            --target=${EFI_TARGET_${arch}} ${EFI_FLAGS_${arch}} ${EFI_COMPILE_OPTIONS}
            -std=c++${CMAKE_CXX_STANDARD} -MD -MF ${path}.d -o ${path} -c ${source}
    DEPENDS ${source}
    DEPFILE ${path}.d
    COMMENT "Building the ${arch} object ${relative}.o of ${name}"
    COMMAND_EXPAND_LISTS VERBATIM)
  set(${object} ${path} PARENT_SCOPE)
endfunction()

# The objects of NAME for ARCH: CODE from its sources (with the definitions
# DEFS), SBAT from its SBAT metadata, apart so that only that one sees the
# SBAT fields.
function(add_efi_objects code sbat name arch generation defs)
  set(objects)
  foreach(source IN LISTS ARGN)
    efi_compile(object ${name} ${arch} ${source} ${defs})
    list(APPEND objects ${object})
  endforeach()
  set(${code} ${objects} PARENT_SCOPE)
  efi_compile(object ${name} ${arch} ${EFI_SBAT_SOURCE}
    SBAT_COMPONENT="${name}" SBAT_GENERATION="${generation}"
    SBAT_PACKAGE="${PROJECT_NAME}" SBAT_VERSION="${PROJECT_VERSION}"
    SBAT_URL="${PROJECT_HOMEPAGE_URL}")
  set(${sbat} ${object} PARENT_SCOPE)
endfunction()

# IMAGE from the objects OBJECTS by lld-link. Where lld-link's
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
            ${objects}
    ${patch}
    DEPENDS ${objects} ${EFI_LINK_SCRIPT}
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

# IMAGE from the objects OBJECTS by ld.lld, as a static ELF beside
# it laid out by ARCH's linker script with its relocations kept, which
# elf2pe turns into the image of ARCH's machine.
function(efi_link_elf image arch entry objects)
  set(script ${EFI_LINKER_SCRIPT_${arch}})
  add_custom_command(
    OUTPUT ${image}
    BYPRODUCTS ${image}.elf
    COMMAND ${LD_LLD} -static -nostdlib --gc-sections -q -T ${script}
            -e ${entry} -o ${image}.elf
            ${objects}
    COMMAND elf2pe ${image}.elf ${image} ${EFI_PE_MACHINE_${arch}}
    DEPENDS ${objects} ${script} elf2pe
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
    add_efi_objects(code sbat ${name} ${arch} ${tool_SBAT_GENERATION} "${tool_DEFINITIONS}"
                    ${tool_SOURCES})

    efi_image_file(image ${name} ${arch})
    if(tool_TEST)
      set(image ${CMAKE_BINARY_DIR}/test-images/${arch}/${name}.efi)
    endif()
    get_filename_component(image_dir ${image} DIRECTORY)
    file(MAKE_DIRECTORY ${image_dir})
    if(EFI_LINK_${arch} STREQUAL "elf")
      efi_link_elf(${image} ${arch} ${tool_ENTRY} "${code};${sbat}")
    else()
      efi_link_pe(${image} ${arch} ${tool_ENTRY} "${code};${sbat}" "${link_options}")
    endif()
    add_custom_target(${name}_${arch} DEPENDS ${image})
    manifest_fact(${fact}.${arch}.${name} ${image})
    manifest_fact(objects.${arch}.${name} "${code}")
    add_dependencies(${name} ${name}_${arch})
  endforeach()
endfunction()
