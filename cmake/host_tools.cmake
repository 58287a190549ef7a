# SPDX-License-Identifier: MIT
# add_tools_library(NAME [BOUNDS DEPTH OPENS] FLAGS...): the tools' sources,
# the simulated firmware and the model of the report built for the host with
# FLAGS, which its users compile and link with too: the unit tests, the
# fuzzer and the benchmarks each build one. The walk has the product's
# bounds unless BOUNDS gives others.
function(add_tools_library name)
  set(bounds ${WALK_MAX_DEPTH} ${WALK_MAX_OPENS})
  if(ARGV1 STREQUAL "BOUNDS")
    set(bounds ${ARGV2} ${ARGV3})
    list(REMOVE_AT ARGN 0 1 2)
  endif()
  list(GET bounds 0 depth)
  list(GET bounds 1 opens)
  add_host_library(${name} FLAGS ${ARGN}
    SOURCES ${DIRLIST_SOURCES} ${COLDRESET_SOURCES} ${CMAKE_SOURCE_DIR}/tests/sim/simulator.cpp
            ${CMAKE_SOURCE_DIR}/tests/sim/report_model.cpp
    INCLUDES ${FIRMWARE_DIR} ${CMAKE_SOURCE_DIR}/dirlist ${CMAKE_SOURCE_DIR}/coldreset
             ${CMAKE_SOURCE_DIR}/tests/sim)
  target_compile_definitions(${name} PUBLIC WALK_MAX_DEPTH=${depth} WALK_MAX_OPENS=${opens})
endfunction()
