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

# The first-paint benchmark's bare WebKitGTK window (never installed).
add_executable(vantel-bare-window ${CMAKE_SOURCE_DIR}/bench/first-paint/bare_window.cpp)
target_link_libraries(vantel-bare-window PRIVATE vantel_host_common PkgConfig::WEBKIT PkgConfig::GTK3)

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
string(JSON VANTEL_SITE GET "${_vantel_settings}" site_origin)
set(VANTEL_VERSION ${PROJECT_VERSION})
set(VANTEL_MAINTAINER "vantel <desktop@vantel.example>")
# The release's date: the last commit's when there is one, so that the same
# sources make the same package.
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct OUTPUT_VARIABLE _vantel_epoch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _vantel_epoch)
  set(_vantel_epoch 0)
endif()
execute_process(COMMAND date -u -d @${_vantel_epoch} "+%a, %d %b %Y %H:%M:%S +0000" OUTPUT_VARIABLE VANTEL_CHANGELOG_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND date -u -d @${_vantel_epoch} +%Y-%m-%d OUTPUT_VARIABLE VANTEL_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(_pkg ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/vantel.desktop.in ${CMAKE_BINARY_DIR}/${VANTEL_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in ${_pkg}/${VANTEL_APP_ID}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/vantel.1 ${_pkg}/vantel.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${_pkg}/changelog @ONLY)

# What only the package needs, made by the `package_files` target (`make
# deb` builds it): the manual page and changelog compressed as Debian wants
# them (no name or time in the gzip header), the copyright file from the
# bundled npm packages' own licences, and the icon at the usual sizes from
# the scalable one.
set(VANTEL_ICON_SVG ${CMAKE_SOURCE_DIR}/site/assets/logo.svg)
set(VANTEL_ICON_SIZES 16 22 24 32 48 64 128 256 512)
find_program(VANTEL_RSVG rsvg-convert)
find_program(VANTEL_GZIP gzip)
set(_package_outputs ${_pkg}/vantel.1.gz ${_pkg}/changelog.gz ${_pkg}/copyright)
add_custom_command(OUTPUT ${_pkg}/vantel.1.gz COMMAND ${VANTEL_GZIP} -9nkf ${_pkg}/vantel.1 DEPENDS ${_pkg}/vantel.1 VERBATIM)
add_custom_command(OUTPUT ${_pkg}/changelog.gz COMMAND ${VANTEL_GZIP} -9nkf ${_pkg}/changelog DEPENDS ${_pkg}/changelog VERBATIM)
add_custom_command(OUTPUT ${_pkg}/copyright
  COMMAND node ${CMAKE_SOURCE_DIR}/packaging/copyright.mjs ${_pkg}/copyright
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/copyright.mjs ${CMAKE_SOURCE_DIR}/package-lock.json ${CMAKE_SOURCE_DIR}/site/vendor.json
  VERBATIM)
foreach(size ${VANTEL_ICON_SIZES})
  add_custom_command(OUTPUT ${_pkg}/icons/${size}/${VANTEL_APP_ID}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg}/icons/${size}
    COMMAND ${VANTEL_RSVG} -w ${size} -h ${size} -o ${_pkg}/icons/${size}/${VANTEL_APP_ID}.png ${VANTEL_ICON_SVG}
    DEPENDS ${VANTEL_ICON_SVG} VERBATIM)
  list(APPEND _package_outputs ${_pkg}/icons/${size}/${VANTEL_APP_ID}.png)
  install(FILES ${_pkg}/icons/${size}/${VANTEL_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(package_files DEPENDS ${_package_outputs})

install(TARGETS vantel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/${VANTEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VANTEL_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${VANTEL_APP_ID}.svg)
install(FILES ${_pkg}/${VANTEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/vantel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg}/changelog.gz ${_pkg}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vantel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "learning platform in its own desktop window")
# CPack puts the summary first and indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The desktop application of the vantel learning platform: one window whose
whole interface is the platform's own site, carried inside the program.
It carries the pages' calls to the platform through its own HTTPS client,
shows whether the platform can be reached, and saves downloads.

Its AI chat works directly on a folder the user picks: the files, their
earlier versions and the conversations stay in that folder.")
set(CPACK_PACKAGE_CONTACT "${VANTEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VANTEL_SITE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package carries the program without its debugging symbols (`make deb`
# builds it as a release build of the program alone).
set(CPACK_STRIP_FILES ON)
# Dependencies with their versions, from the libraries the program links
# (dpkg-shlibdeps), libc among them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Installed files are root's, directories 0755, files 0644 (the program 0755).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
