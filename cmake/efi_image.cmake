# add_efi_image(NAME ENTRY SOURCES...): builds ${CMAKE_BINARY_DIR}/NAME.efi,
# a PE32+ EFI application that links against nothing.

find_program(LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(EFI_COMPILE_OPTIONS
    --target=x86_64-unknown-windows
    -ffreestanding -nostdinc          # no library, no headers but ours
    -fno-exceptions -fno-rtti
    -mno-red-zone                     # firmware interrupts use our stack
    -fno-stack-protector -mno-stack-arg-probe
    -fno-unwind-tables -fno-asynchronous-unwind-tables
    -fstack-usage                     # frame sizes, for the stack test
    -Oz)

set(EFI_LINK_OPTIONS
    -subsystem:efi_application -machine:x64 -nodefaultlib
    -nxcompat -opt:ref -opt:icf
    -debug:none -timestamp:0          # byte-identical rebuilds
    -merge:.rdata=.text)              # constants beside the code: read-only, one section fewer

function(add_efi_image name entry)
  add_library(${name}_objects OBJECT ${ARGN})
  target_compile_options(${name}_objects PRIVATE ${EFI_COMPILE_OPTIONS})
  target_include_directories(${name}_objects PRIVATE ${FIRMWARE_DIR})

  set(image ${CMAKE_BINARY_DIR}/${name}.efi)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${LLD_LINK} ${EFI_LINK_OPTIONS} -entry:${entry} -out:${image}
            $<TARGET_OBJECTS:${name}_objects>
    DEPENDS ${name}_objects $<TARGET_OBJECTS:${name}_objects>
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${image})
endfunction()
