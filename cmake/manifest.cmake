# SPDX-License-Identifier: MIT
# The build's manifest, ${CMAKE_BINARY_DIR}/manifest: what the scripts and
# tests need to know of this build, written down once, one KEY=VALUE a line:
#   version                  the release version
#   package, homepage        the project's name and its home page
#   arches                   the architectures, space-separated
#   arches_without_grub      those whose firmware gets no GRUB from the build
#   arch.ARCH.FIELD          a field of ARCH's row of the architecture table
#                            (uefi, target, flags, pe_machine, link,
#                            linker_script, grub_cpu, debian, boot_file,
#                            signed_loaders, budget.TOOL, ...: see arches.cmake)
#   tools                    the tools that ship, space-separated
#   image.ARCH.TOOL          where the image of TOOL for ARCH lands
#   installed.ARCH.TOOL      its name as installed (dirlistx64.efi; install.cmake)
#   test_image.ARCH.NAME     where an image only the boot tests use lands
#   objects.ARCH.TOOL        the object files of its code (beside each, the .su of
#                            -fstack-usage), space-separated
#   sbat.generation.TOOL     the SBAT generation of TOOL
#   walk.max_depth, walk.max_opens  the bounds of dirlist's walk
#   tool.NAME                a host program the scripts and tests run (fatwrite,
#                            fatpatch, varstore)
# Nothing else spells an image path or looks into CMake's own folders.

# manifest_fact(KEY VALUE): one line of the manifest (generator expressions
# allowed in VALUE).
function(manifest_fact key value)
  string(REPLACE ";" " " value "${value}")
  set_property(GLOBAL APPEND PROPERTY BUILD_MANIFEST "${key}=${value}")
endfunction()

function(write_manifest)
  manifest_fact(version ${PROJECT_VERSION})
  manifest_fact(package ${PROJECT_NAME})
  manifest_fact(homepage ${PROJECT_HOMEPAGE_URL})
  manifest_fact(walk.max_depth ${WALK_MAX_DEPTH})
  manifest_fact(walk.max_opens ${WALK_MAX_OPENS})
  get_property(facts GLOBAL PROPERTY BUILD_MANIFEST)
  list(JOIN facts "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/manifest CONTENT "${text}\n")
endfunction()
