# Page-script unit tests under tests/js, run by node's own test runner.
# Files that another suite here already runs (with the environment they
# need) are left to that suite.
find_program(VANTEL_NODE node)
if(VANTEL_NODE)
  file(GLOB VANTEL_NODE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/js/*.test.mjs)
  file(GLOB vantel_other_suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cmake)
  list(REMOVE_ITEM vantel_other_suites ${CMAKE_CURRENT_LIST_FILE})
  foreach(suite ${vantel_other_suites})
    file(READ ${suite} suite_text)
    foreach(js ${VANTEL_NODE_TESTS})
      get_filename_component(js_name ${js} NAME)
      string(FIND "${suite_text}" "tests/js/${js_name}" at)
      if(at GREATER -1)
        list(REMOVE_ITEM VANTEL_NODE_TESTS ${js})
      endif()
    endforeach()
  endforeach()
  if(VANTEL_NODE_TESTS)
    add_test(NAME node_tests COMMAND ${VANTEL_NODE} --test ${VANTEL_NODE_TESTS}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(node_tests PROPERTIES LABELS js TIMEOUT 600)
  endif()
endif()
