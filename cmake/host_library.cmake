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

# host_program_parts(PROGRAM FILES...): the parts of the host program in
# this folder (under host/), every source but its main; each user builds
# them with add_host_parts.
function(host_program_parts program)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_property(GLOBAL PROPERTY HOST_PARTS_${program} ${ARGN})
  set_property(GLOBAL PROPERTY HOST_PARTS_DIR_${program} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# add_host_parts(NAME PROGRAM FLAGS...): PROGRAM's parts as the library NAME
# built with FLAGS (see add_host_library): the program links one, its tests
# another, with the sanitizers.
function(add_host_parts name program)
  get_property(sources GLOBAL PROPERTY HOST_PARTS_${program})
  get_property(dir GLOBAL PROPERTY HOST_PARTS_DIR_${program})
  if(NOT sources)
    message(FATAL_ERROR "add_host_parts: ${program} has named no parts")
  endif()
  add_host_library(${name} INCLUDES ${dir} FLAGS ${ARGN} SOURCES ${sources})
endfunction()
