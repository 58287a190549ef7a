# SPDX-License-Identifier: MIT
# The release version lives in one place, the top entry of debian/changelog;
# scripts/version.sh reads it, for CMake as for `make help`: RELEASE_VERSION.
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/version.sh
                OUTPUT_VARIABLE RELEASE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_VARIABLE problem RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${problem}")
endif()
