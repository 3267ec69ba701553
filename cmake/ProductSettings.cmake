# Turns settings/product.json, the one source of the build settings, into a
# header of constexpr values. The site build reads the same file, so the
# native allow-list and the page constants cannot disagree.
set(VANTEL_SETTINGS_FILE ${CMAKE_SOURCE_DIR}/settings/product.json)
set(VANTEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VANTEL_SETTINGS_FILE})
file(READ ${VANTEL_SETTINGS_FILE} _json)

function(_vantel_cxx_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

set(_body "")
string(JSON _n LENGTH "${_json}")
math(EXPR _last "${_n} - 1")
foreach(_i RANGE ${_last})
  string(JSON _key MEMBER "${_json}" ${_i})
  string(JSON _type TYPE "${_json}" ${_key})
  if(_type STREQUAL "STRING")
    string(JSON _v GET "${_json}" ${_key})
    _vantel_cxx_string(_lit "${_v}")
    string(APPEND _body "inline constexpr std::string_view ${_key} = ${_lit};\n")
  elseif(_type STREQUAL "ARRAY")
    string(JSON _m LENGTH "${_json}" ${_key})
    set(_items "")
    if(_m GREATER 0)
      math(EXPR _mlast "${_m} - 1")
      foreach(_j RANGE ${_mlast})
        string(JSON _v GET "${_json}" ${_key} ${_j})
        _vantel_cxx_string(_lit "${_v}")
        string(APPEND _items "${_lit}, ")
      endforeach()
    endif()
    string(APPEND _body "inline constexpr std::array<std::string_view, ${_m}> ${_key} = {${_items}};\n")
  endif()
endforeach()

file(CONFIGURE OUTPUT ${VANTEL_GENERATED_DIR}/product_settings.h CONTENT
"// Generated from settings/product.json at configure time; do not edit.
#pragma once
#include <array>
#include <string_view>
namespace vantel::settings {
${_body}}  // namespace vantel::settings
" @ONLY)
add_custom_target(product_settings)
