# SPDX-License-Identifier: MIT
# add_release(TOOLS...): what `make install`, the Debian package and the
# release bundle ship. Each tool's image for every architecture goes to
# lib/PACKAGE/ under the removable-media naming of the boot loaders'
# packages (dirlistx64.efi, dirlistaa64.efi, dirlistia32.efi, ...), the
# documents to share/doc/PACKAGE/ (README.md with docs/ beside it, so that
# its links hold); the target `dist` packs those same files into the
# release bundle.
function(add_release)
  foreach(tool IN LISTS ARGN)
    foreach(arch IN LISTS EFI_ARCHES)
      efi_image_file(image ${tool} ${arch})
      install(FILES ${image} DESTINATION lib/${PROJECT_NAME} RENAME ${tool}${arch}.efi)
    endforeach()
  endforeach()
  install(FILES README.md LICENSE DESTINATION share/doc/${PROJECT_NAME})
  install(DIRECTORY docs DESTINATION share/doc/${PROJECT_NAME})

  add_custom_target(dist
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/dist.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
    VERBATIM)
  add_dependencies(dist ${ARGN})
endfunction()
