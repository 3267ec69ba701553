# The URL parser compared with Node's URL over a generated corpus.
add_executable(url-cli ${CMAKE_SOURCE_DIR}/tests/support/url_cli.cpp)
target_link_libraries(url-cli PRIVATE vantel_util)

find_program(VANTEL_NODE node)
if(VANTEL_NODE)
  add_test(NAME url-differential
    COMMAND ${VANTEL_NODE} --test ${CMAKE_SOURCE_DIR}/tests/js/url-differential.test.mjs)
  set_tests_properties(url-differential PROPERTIES
    ENVIRONMENT "URL_CLI=$<TARGET_FILE:url-cli>"
    LABELS node TIMEOUT 300)
endif()
