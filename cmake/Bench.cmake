# Benchmarks: each bench/bench_*.cpp is its own Google Benchmark program.
find_package(benchmark REQUIRED)
file(GLOB VANTEL_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/bench_*.cpp)
foreach(src ${VANTEL_BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE vantel_app benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE
    VANTEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VANTEL_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
endforeach()
# The gateway benchmarks run against the tests' loopback HTTPS server.
foreach(b bench_gateway bench_bursts bench_pool_memory)
  if(TARGET ${b} AND TARGET vantel_test_support)
    target_link_libraries(${b} PRIVATE vantel_test_support)
    target_include_directories(${b} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cpp)
  endif()
endforeach()
