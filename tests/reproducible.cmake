# SPDX-License-Identifier: MIT
# cmake -DSOURCE=… -DBUILT=… -DWORK=… -DCOMPILER=… -P reproducible.cmake
# Copies the tree to a different path, builds the images of every tool of
# BUILT's manifest there, for every architecture, with another build type
# and host compile flags of its own, and compares them byte for byte with
# those in BUILT: the images depend on the tree alone. Taken into the
# images, those flags would change every architecture's code (no inlining,
# a frame pointer); they are valid for any host's own programs.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/elsewhere)
foreach(item CMakeLists.txt cmake debian firmware dirlist coldreset sbat host scripts)
  file(COPY ${SOURCE}/${item} DESTINATION ${WORK}/elsewhere)
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${WORK}/elsewhere -B ${WORK}/build
          -DCMAKE_CXX_COMPILER=${COMPILER} -DDIRLIST_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
          "-DCMAKE_CXX_FLAGS=-fno-inline -fno-omit-frame-pointer"
  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
file(STRINGS ${BUILT}/manifest tools REGEX "^tools=")
string(REGEX REPLACE "^tools=" "" tools "${tools}")
separate_arguments(tools)
if(NOT tools)
  message(FATAL_ERROR "${BUILT}/manifest: no tools")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${WORK}/build --target ${tools}
  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)

file(GLOB_RECURSE images RELATIVE ${WORK}/build ${WORK}/build/*.efi)
if(NOT images)
  message(FATAL_ERROR "the second build made no image")
endif()
foreach(image IN LISTS images)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILT}/${image}
                          ${WORK}/build/${image} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${image} differs when built from another path with other flags")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
