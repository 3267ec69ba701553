# The web content table: tools/site-build turns site/ and desktop/ into one
# blob of Brotli-compressed entries plus a C++ index, and the blob goes into
# the program image through an assembler .incbin, so nothing is unpacked or
# shipped beside the executable.
#
#   vantel_add_bundle(<target> OUTPUT_DIR <dir> [SITE_DIR <dir>] [DESKTOP_DIR <dir>])
#
# creates the static library <target>, which defines
# vantel::assets::embedded_bundle() (declared in src/assets/bundle.h).

enable_language(ASM)

find_program(VANTEL_NODE NAMES node nodejs)
if(NOT VANTEL_NODE)
  message(FATAL_ERROR
    "Node.js not found: the web content is built by tools/site-build/build.mjs. "
    "Run scripts/setup (or install Debian's nodejs) and configure again.")
endif()

function(vantel_add_bundle target)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR;SITE_DIR;DESKTOP_DIR" "" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    message(FATAL_ERROR "vantel_add_bundle(${target}): OUTPUT_DIR is required")
  endif()
  if(NOT ARG_SITE_DIR)
    set(ARG_SITE_DIR ${CMAKE_SOURCE_DIR}/site)
  endif()
  if(NOT ARG_DESKTOP_DIR)
    set(ARG_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/desktop)
  endif()

  set(_tool_dir ${CMAKE_SOURCE_DIR}/tools/site-build)
  file(GLOB_RECURSE _inputs CONFIGURE_DEPENDS
    ${ARG_SITE_DIR}/* ${ARG_DESKTOP_DIR}/* ${_tool_dir}/*.mjs)
  set(_outputs
    ${ARG_OUTPUT_DIR}/bundle.bin
    ${ARG_OUTPUT_DIR}/bundle_index.json
    ${ARG_OUTPUT_DIR}/bundle_index.cpp
    ${ARG_OUTPUT_DIR}/bundle_blob.S)

  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND ${VANTEL_NODE} ${_tool_dir}/build.mjs
            --site ${ARG_SITE_DIR} --desktop ${ARG_DESKTOP_DIR}
            --settings ${VANTEL_SETTINGS_FILE} --out ${ARG_OUTPUT_DIR}
    DEPENDS ${_inputs} ${VANTEL_SETTINGS_FILE} ${CMAKE_SOURCE_DIR}/package-lock.json
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Building the web content table (${target})"
    VERBATIM)

  set_source_files_properties(${ARG_OUTPUT_DIR}/bundle_blob.S PROPERTIES
    OBJECT_DEPENDS ${ARG_OUTPUT_DIR}/bundle.bin)
  add_library(${target} STATIC ${ARG_OUTPUT_DIR}/bundle_index.cpp ${ARG_OUTPUT_DIR}/bundle_blob.S)
  target_link_libraries(${target} PUBLIC vantel_assets)
endfunction()

vantel_add_bundle(vantel_bundle OUTPUT_DIR ${CMAKE_BINARY_DIR}/bundle)
