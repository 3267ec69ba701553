# The crash test of atomic folder writes kills this helper mid-write.
add_executable(files-crash-writer ${CMAKE_SOURCE_DIR}/tests/support/files_crash_writer.cpp)
target_include_directories(files-crash-writer PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(files-crash-writer PRIVATE vantel_files)
if(TARGET test_files_crash)
  add_dependencies(test_files_crash files-crash-writer)
  target_include_directories(test_files_crash PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(test_files_crash PRIVATE
    FILES_CRASH_WRITER="$<TARGET_FILE:files-crash-writer>")
endif()
