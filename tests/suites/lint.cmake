# ESLint over the page scripts (eslint.config.js: correctness rules only).
find_program(VANTEL_NODE node)
if(VANTEL_NODE AND EXISTS ${CMAKE_SOURCE_DIR}/node_modules/eslint/bin/eslint.js)
  add_test(NAME lint-page-scripts
    COMMAND ${VANTEL_NODE} ${CMAKE_SOURCE_DIR}/node_modules/eslint/bin/eslint.js --max-warnings 0
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(lint-page-scripts PROPERTIES LABELS js TIMEOUT 300)
endif()
