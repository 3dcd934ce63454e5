# Debian's standard hardening for the native Linux build, the one the Debian package is made from:
# the flags dpkg-buildflags gives with every hardening feature on (stack protector, fortified
# functions, format checks, relocations read-only and bound at start). The build type keeps its
# own -O and -g. The sanitizer and fuzz builds stay as they are: they compile at -O0, below the
# fortified functions' floor, and instrument memory themselves.
option(VX_DEB_HARDENING "Compile and link with the hardening flags of dpkg-buildflags" ON)
if(WIN32 OR NOT VX_DEB_HARDENING OR VX_SANITIZE OR VX_FUZZ)
  return()
endif()
find_program(VX_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${VX_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-[gO]")
  set(VX_DEB_${kind} ${flags})
endforeach()
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${VX_DEB_CPPFLAGS}>" "$<$<COMPILE_LANGUAGE:CXX>:${VX_DEB_CXXFLAGS}>"
                    "$<$<COMPILE_LANGUAGE:C>:${VX_DEB_CFLAGS}>")
add_link_options(${VX_DEB_LDFLAGS})
message(STATUS "Hardening flags of dpkg-buildflags: ${VX_DEB_CPPFLAGS} ${VX_DEB_CXXFLAGS} ${VX_DEB_LDFLAGS}")
