# SPDX-License-Identifier: MIT
# Run by CTest as it reads the tests (the directory's TEST_INCLUDE_FILES),
# never by the build: the boot tests as run_case.py lists them now, so that
# building needs neither Python nor a sound case file or firmware table. A
# fault in either stops the tests with its one line; a kind left out here
# is one line each. BOOT_CASES, BOOT_ARCHES, BOOT_LEFT_OUT,
# BOOT_WITHOUT_GRUB and BOOT_BUILD come from the file that includes this one.
execute_process(
  COMMAND ${BOOT_CASES} list --arches "${BOOT_ARCHES}" --left-out "${BOOT_LEFT_OUT}"
          --without-grub "${BOOT_WITHOUT_GRUB}"
  OUTPUT_VARIABLE boot_tests ERROR_VARIABLE said RESULT_VARIABLE failed
  ERROR_STRIP_TRAILING_WHITESPACE)
if(said)
  message(NOTICE "${said}")
endif()
if(failed)
  message(FATAL_ERROR "no boot tests: tests/boot/run_case.py list failed")
endif()

string(REGEX MATCHALL "[^\n]+" boot_tests "${boot_tests}")
foreach(test IN LISTS boot_tests)
  separate_arguments(test UNIX_COMMAND "${test}")
  list(GET test 0 kind)
  list(GET test 1 name)
  list(GET test 2 timeout)
  list(GET test 3 cost)
  list(GET test 4 needs)
  list(GET test 5 sets_up)
  add_test(boot.${kind}.${name} ${BOOT_CASES} ${kind} ${name} ${BOOT_BUILD})
  set_tests_properties(boot.${kind}.${name} PROPERTIES TIMEOUT ${timeout} COST ${cost}
                       LABELS boot)
  if(NOT needs STREQUAL "-")
    string(REPLACE "," ";" needs "${needs}")
    set_tests_properties(boot.${kind}.${name} PROPERTIES FIXTURES_REQUIRED "${needs}")
  endif()
  if(NOT sets_up STREQUAL "-")
    set_tests_properties(boot.${kind}.${name} PROPERTIES FIXTURES_SETUP "${sets_up}")
  endif()
endforeach()
