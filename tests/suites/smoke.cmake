# The real GTK window under Xvfb: one test per case of tests/smoke/cases.
# Screenshots land in ${CMAKE_BINARY_DIR}/smoke.
if(TARGET vantel)
  file(GLOB VANTEL_SMOKE_CASES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/smoke/cases/*.sh)
  foreach(case_file ${VANTEL_SMOKE_CASES})
    get_filename_component(case_name ${case_file} NAME_WE)
    add_test(NAME smoke-${case_name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/smoke/run-smoke.sh ${case_name}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(smoke-${case_name} PROPERTIES
      LABELS smoke TIMEOUT 300 PROCESSORS 2
      ENVIRONMENT "SMOKE_BUILD=${CMAKE_BINARY_DIR}")
  endforeach()
endif()
