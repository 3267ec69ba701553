# The window hosts: the product's GTK window (vantel), its test build with
# hooks (vantel-smokehost, never installed) and the loopback harness
# (vantel-devhost, never installed). Packaging of the product is here too.

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

# The page-side host script, built into both hosts as a string.
set(VANTEL_HOST_SCRIPT ${CMAKE_SOURCE_DIR}/src/host/page/host.js)
set(VANTEL_HOST_SCRIPT_H ${VANTEL_GENERATED_DIR}/host_page_script.h)
add_custom_command(
  OUTPUT ${VANTEL_HOST_SCRIPT_H}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${VANTEL_HOST_SCRIPT} -DOUTPUT=${VANTEL_HOST_SCRIPT_H}
          -DNAME=kPageScriptTemplate -DNAMESPACE=vantel::host -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
  DEPENDS ${VANTEL_HOST_SCRIPT} ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
  COMMENT "Embedding the page-side host script"
  VERBATIM)

# What both hosts share: the host script, GLib's folders, open action, proxy.
file(GLOB VANTEL_HOST_COMMON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/common/*.cpp)
add_library(vantel_host_common STATIC ${VANTEL_HOST_COMMON_SOURCES} ${VANTEL_HOST_SCRIPT_H})
target_link_libraries(vantel_host_common PUBLIC vantel_app vantel_bundle PkgConfig::GIO)

# Commands only the test builds carry.
file(GLOB VANTEL_HOST_TESTING_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/testing/*.cpp)
add_library(vantel_host_testing STATIC ${VANTEL_HOST_TESTING_SOURCES})
target_link_libraries(vantel_host_testing PUBLIC vantel_app)

file(GLOB VANTEL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/gtk/*.cpp)
add_executable(vantel ${VANTEL_GTK_SOURCES})
target_link_libraries(vantel PRIVATE vantel_host_common PkgConfig::WEBKIT PkgConfig::GTK3)

file(GLOB VANTEL_SMOKE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/gtk/smoke/*.cpp)
add_executable(vantel-smokehost ${VANTEL_GTK_SOURCES} ${VANTEL_SMOKE_SOURCES})
target_compile_definitions(vantel-smokehost PRIVATE VANTEL_SMOKEHOST)
target_link_libraries(vantel-smokehost PRIVATE vantel_host_common vantel_host_testing PkgConfig::WEBKIT PkgConfig::GTK3)

# Debian's cpp-httplib is a compiled library; its flags change the layout of
# its records, so they come from its pkg-config file.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
file(GLOB VANTEL_DEVHOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/devhost/*.cpp)
add_executable(vantel-devhost ${VANTEL_DEVHOST_SOURCES})
target_link_libraries(vantel-devhost PRIVATE vantel_host_common vantel_host_testing PkgConfig::HTTPLIB Threads::Threads)

# Installation and the Debian package.
include(GNUInstallDirs)
file(READ ${VANTEL_SETTINGS_FILE} _vantel_settings)
string(JSON VANTEL_APP_ID GET "${_vantel_settings}" app_id)
configure_file(${CMAKE_SOURCE_DIR}/packaging/vantel.desktop.in ${CMAKE_BINARY_DIR}/${VANTEL_APP_ID}.desktop @ONLY)
install(TARGETS vantel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/${VANTEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/site/assets/icon-256.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME ${VANTEL_APP_ID}.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vantel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "vantel desktop: the vantel platform in its own window")
set(CPACK_PACKAGE_CONTACT "vantel <desktop@vantel.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package carries the program without its debugging symbols (`make deb`
# builds it as a release build of the program alone).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libwebkit2gtk-4.1-0, libgtk-3-0, libsqlite3-0, libcurl4, libicu72, libbrotli1")
include(CPack)
