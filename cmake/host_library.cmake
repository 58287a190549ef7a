# SPDX-License-Identifier: MIT
# add_host_library(NAME SOURCES FILES... [INCLUDES DIRS...] [FLAGS FLAGS...]):
# host code as a static library built with FLAGS, which its users compile
# and link with too: a program builds one without, its tests one with the
# sanitizers. The DIRS are its users' include path as well.
function(add_host_library name)
  cmake_parse_arguments(PARSE_ARGV 1 library "" "" "SOURCES;INCLUDES;FLAGS")
  add_library(${name} STATIC ${library_SOURCES})
  target_include_directories(${name} PUBLIC ${library_INCLUDES})
  target_compile_options(${name} PUBLIC ${library_FLAGS})
  target_link_options(${name} PUBLIC ${library_FLAGS})
endfunction()
