# The product's identity for the build's own files (the Windows resources, the packages), read from
# the compiled-in configuration so that the program and its packages never disagree.
#   VX_PRODUCT_NAME  "Zelvane"           VX_VERSION_TEXT   "0.1.1-beta.8"
#   VX_IDENTIFIER    "com.zelvane.vistrel"  VX_VERSION_CORE 0.1.1 (no pre-release part)
#   VX_COMPANY       the maker's name    VX_VERSION_QUAD   0.1.1.0, VX_VERSION_COMMAS 0,1,1,0
file(STRINGS ${CMAKE_SOURCE_DIR}/src/config/app_config.h identity_lines
     REGEX "^inline constexpr const char\\* k(ProductName|Version|Identifier) = \"[^\"]*\";")
foreach(line IN LISTS identity_lines)
  string(REGEX REPLACE "^inline constexpr const char\\* k([A-Za-z]+) = \"([^\"]*)\";.*" "\\1;\\2" pair "${line}")
  list(GET pair 0 key)
  list(GET pair 1 value)
  set(VX_IDENTITY_${key} "${value}")
endforeach()
if(NOT VX_IDENTITY_ProductName OR NOT VX_IDENTITY_Version OR NOT VX_IDENTITY_Identifier)
  message(FATAL_ERROR "cannot read the product identity from src/config/app_config.h")
endif()
set(VX_PRODUCT_NAME "${VX_IDENTITY_ProductName}")
set(VX_VERSION_TEXT "${VX_IDENTITY_Version}")
set(VX_IDENTIFIER "${VX_IDENTITY_Identifier}")
set(VX_COMPANY "zelvane")
if(NOT VX_VERSION_TEXT MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(-([0-9A-Za-z.-]+))?")
  message(FATAL_ERROR "the version ${VX_VERSION_TEXT} is not a semantic version")
endif()
set(VX_VERSION_CORE "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
set(VX_VERSION_PRERELEASE "${CMAKE_MATCH_5}")
set(VX_VERSION_QUAD "${VX_VERSION_CORE}.0")
set(VX_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
