# The site build (node) and the bundle it produces, as embedded in a program.
if(VANTEL_NODE)
  add_test(NAME site-build
    COMMAND ${VANTEL_NODE} --test ${CMAKE_SOURCE_DIR}/tests/js/site-build.test.mjs)
  set_tests_properties(site-build PROPERTIES LABELS node TIMEOUT 300)
endif()

if(TARGET vantel_bundle)
  add_executable(test_embedded_bundle ${CMAKE_SOURCE_DIR}/tests/cpp/bundle/embedded_bundle_test.cpp)
  target_link_libraries(test_embedded_bundle PRIVATE vantel_bundle GTest::gtest_main)
  target_compile_definitions(test_embedded_bundle PRIVATE
    VANTEL_BUNDLE_INDEX="${CMAKE_BINARY_DIR}/bundle/bundle_index.json")
  gtest_discover_tests(test_embedded_bundle DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS native)
endif()
