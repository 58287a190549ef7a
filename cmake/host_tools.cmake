# SPDX-License-Identifier: MIT
# add_tools_library(NAME FLAGS...): the tools' sources, the simulated
# firmware and the model of the report built for the host with FLAGS, which
# its users compile and link with too: the unit tests, the fuzzer and the
# benchmarks each build one.
function(add_tools_library name)
  add_library(${name} STATIC ${DIRLIST_SOURCES} ${COLDRESET_SOURCES}
              ${CMAKE_SOURCE_DIR}/tests/sim/firmware.cpp
              ${CMAKE_SOURCE_DIR}/tests/sim/report_model.cpp)
  target_include_directories(${name} PUBLIC
    ${FIRMWARE_DIR} ${CMAKE_SOURCE_DIR}/dirlist ${CMAKE_SOURCE_DIR}/tests/sim)
  target_compile_options(${name} PUBLIC ${ARGN})
  target_link_options(${name} PUBLIC ${ARGN})
endfunction()
