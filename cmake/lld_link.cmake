# SPDX-License-Identifier: MIT
# cmake -P lld_link.cmake -- LLD_LINK ARGS...: runs lld-link and passes on
# all it says but the one warning that -merge:.bss=.bss always draws (see
# efi_image.cmake): ".bss=.data: already merged into .bss", lld-link's own
# default rule giving way to that one, as it should. Fails as lld-link fails.
math(EXPR last "${CMAKE_ARGC} - 1")
set(command)
foreach(i RANGE 4 ${last}) # after cmake, -P, the script and --
  list(APPEND command "${CMAKE_ARGV${i}}")
endforeach()

execute_process(COMMAND ${command} RESULT_VARIABLE status
                OUTPUT_VARIABLE said ERROR_VARIABLE said)
string(REGEX REPLACE "[^\n]*warning: \\.bss=\\.data: already merged into \\.bss\n" ""
       said "${said}")
string(REGEX REPLACE "\n$" "" said "${said}")
if(NOT said STREQUAL "")
  message(NOTICE "${said}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lld-link failed: ${status}")
endif()
