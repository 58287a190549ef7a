# SPDX-License-Identifier: MIT
# add_release(): what `make install`, the Debian package and the release
# bundle ship. Each tool's image (EFI_TOOLS) for every architecture goes to
# lib/PACKAGE/, named as the boot loaders' packages name theirs: the tool,
# then the architecture (dirlistx64.efi, as shimx64.efi); the documents to
# share/doc/PACKAGE/ (README.md with docs/ beside it, so that its links
# hold); the target `dist` packs those same files into the release bundle.
# The manifest's tools lists them, and installed.ARCH.TOOL names each image
# as installed, for whatever ships or starts it under that name.
function(add_release)
  manifest_fact(tools "${EFI_TOOLS}")
  foreach(tool IN LISTS EFI_TOOLS)
    foreach(arch IN LISTS EFI_ARCHES)
      efi_image_file(image ${tool} ${arch})
      set(name ${tool}${arch}.efi)
      manifest_fact(installed.${arch}.${tool} ${name})
      install(FILES ${image} DESTINATION lib/${PROJECT_NAME} RENAME ${name})
    endforeach()
  endforeach()
  install(FILES README.md LICENSE DESTINATION share/doc/${PROJECT_NAME})
  install(DIRECTORY docs DESTINATION share/doc/${PROJECT_NAME})

  add_custom_target(dist
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/dist.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
    VERBATIM)
  add_dependencies(dist ${EFI_TOOLS})
endfunction()
