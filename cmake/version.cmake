# SPDX-License-Identifier: MIT
# The release version lives in one place, the top entry of debian/changelog
# ("uefi-dirlist-tools (1.0.0) unstable; urgency=medium"): RELEASE_VERSION.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog top LIMIT_COUNT 1)
if(NOT top MATCHES "^[a-z0-9.+-]+ \\(([0-9]+(\\.[0-9]+)*)\\) ")
  message(FATAL_ERROR "debian/changelog: no version of digits and dots on its first line")
endif()
set(RELEASE_VERSION ${CMAKE_MATCH_1})
