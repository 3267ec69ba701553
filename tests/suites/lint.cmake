# ESLint over the page scripts (eslint.config.js: correctness rules only).
find_program(VANTEL_NODE node)
if(VANTEL_NODE AND EXISTS ${CMAKE_SOURCE_DIR}/node_modules/eslint/bin/eslint.js)
  add_test(NAME lint-page-scripts
    COMMAND ${VANTEL_NODE} ${CMAKE_SOURCE_DIR}/node_modules/eslint/bin/eslint.js --max-warnings 0
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(lint-page-scripts PROPERTIES LABELS js TIMEOUT 300)
endif()

# The house style holds: C++ as .clang-format lays it out, page scripts as
# Prettier does (`bash scripts/format` applies both).
find_program(VANTEL_CLANG_FORMAT clang-format)
if(VANTEL_NODE AND VANTEL_CLANG_FORMAT AND EXISTS ${CMAKE_SOURCE_DIR}/node_modules/prettier)
  add_test(NAME format-check
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/format --check
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(format-check PROPERTIES LABELS js TIMEOUT 300)
endif()
