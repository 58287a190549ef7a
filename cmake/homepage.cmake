# SPDX-License-Identifier: MIT
# The project's home page lives in one place, the Homepage field of
# debian/control: RELEASE_HOMEPAGE.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../debian/control homepage REGEX "^Homepage: ")
if(NOT homepage MATCHES "^Homepage: (https://[^ ,]+)$")
  message(FATAL_ERROR "debian/control: no Homepage field with one https URL")
endif()
set(RELEASE_HOMEPAGE ${CMAKE_MATCH_1})
