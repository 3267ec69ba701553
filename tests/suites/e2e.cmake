# Playwright tests of the pages against the real core, through the loopback
# harness (vantel-devhost) and Debian's Chromium: one test per file of
# tests/e2e. Each starts its own harness and browser, so a few run at once.
find_program(VANTEL_NODE node)
if(VANTEL_NODE AND TARGET vantel-devhost)
  file(GLOB VANTEL_E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.test.mjs)
  foreach(test_file ${VANTEL_E2E_TESTS})
    get_filename_component(test_name ${test_file} NAME_WE)
    add_test(NAME e2e-${test_name}
      COMMAND ${VANTEL_NODE} --test --test-concurrency=1 ${test_file}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(e2e-${test_name} PROPERTIES
      LABELS e2e TIMEOUT 600 PROCESSORS 3
      ENVIRONMENT "VANTEL_DEVHOST=${CMAKE_BINARY_DIR}/vantel-devhost")
  endforeach()
endif()
