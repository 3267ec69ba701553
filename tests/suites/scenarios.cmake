# The user-level scenarios of tests/scenarios, each file once per engine:
# Chromium through the loopback harness, and the product's own window
# (vantel-smokehost) under WebKitWebDriver and Xvfb. Each run prints its
# tally per engine; scripts/run-tests adds them up.
find_program(VANTEL_NODE node)
if(VANTEL_NODE AND TARGET vantel-devhost AND TARGET vantel-smokehost)
  file(GLOB VANTEL_SCENARIO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/scenarios/*.test.mjs)
  foreach(scenario_file ${VANTEL_SCENARIO_FILES})
    get_filename_component(scenario_name ${scenario_file} NAME_WE)
    foreach(engine chromium webkit)
      add_test(NAME scenarios-${engine}-${scenario_name}
        COMMAND ${VANTEL_NODE} --test --test-concurrency=1 ${scenario_file}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
      set_tests_properties(scenarios-${engine}-${scenario_name} PROPERTIES
        LABELS "scenarios;${engine}" TIMEOUT 600 PROCESSORS 3
        ENVIRONMENT "VANTEL_ENGINE=${engine};VANTEL_BUILD=${CMAKE_BINARY_DIR};VANTEL_DEVHOST=${CMAKE_BINARY_DIR}/vantel-devhost")
    endforeach()
  endforeach()
endif()
