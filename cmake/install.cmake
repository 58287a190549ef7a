# What `make install`, the Debian package and the release bundle ship: every
# image in lib/PACKAGE/ under the removable-media naming of the boot loaders'
# packages (dirlistx64.efi, coldresetx64.efi, ...), and the documents in
# share/doc/PACKAGE/. `dist` makes the release bundle from these rules.
set(IMAGE_INSTALL_DIR lib/${PROJECT_NAME})
set(DOC_INSTALL_DIR share/doc/${PROJECT_NAME})

# Each architecture's suffix in the installed names, with the folder of the
# build that holds its images.
set(EFI_ARCHITECTURES x64)
set(EFI_IMAGE_DIR_x64 ${CMAKE_BINARY_DIR})
set(EFI_TOOLS dirlist coldreset)

foreach(arch IN LISTS EFI_ARCHITECTURES)
  foreach(tool IN LISTS EFI_TOOLS)
    install(FILES ${EFI_IMAGE_DIR_${arch}}/${tool}.efi
            DESTINATION ${IMAGE_INSTALL_DIR} RENAME ${tool}${arch}.efi)
  endforeach()
endforeach()
install(FILES README.md LICENSE DESTINATION ${DOC_INSTALL_DIR})

add_custom_target(dist
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/dist.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
          ${PROJECT_NAME}-${PROJECT_VERSION}
  VERBATIM)
add_dependencies(dist ${EFI_TOOLS})
