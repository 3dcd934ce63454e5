# vx_module(<name> [DEPS libs...] [LINUX_DEPS libs...] [WINDOWS_DEPS libs...] [TEST_DEPS libs...]
#           [LINUX_ONLY_TESTS files...])
#
# Builds src/<name> as the static library vx_<name> from every *.cpp in the folder plus those of
# platform/linux or platform/windows (picked by target OS), and, with VX_BUILD_TESTS, one test
# program vx_<name>_tests from the *_test.cpp files beside them. LINUX_ONLY_TESTS names test files
# of the module's own folder that drive Linux-only parts (a GTK window, X11, POSIX processes);
# a Windows build leaves them out.
set(VX_WARNINGS -Wall -Wextra -Werror)
if(WIN32)
  # mingw's GCC 12 warns of overlapping copies in std::string concatenations it cannot prove safe
  # at -O3 (a known false positive), which -Werror would turn into errors.
  list(APPEND VX_WARNINGS -Wno-restrict)
endif()

function(vx_warnings target)
  target_compile_options(${target} PRIVATE ${VX_WARNINGS})
endfunction()

function(vx_module name)
  cmake_parse_arguments(M "" "" "DEPS;LINUX_DEPS;WINDOWS_DEPS;TEST_DEPS;LINUX_ONLY_TESTS" ${ARGN})
  if(WIN32)
    set(os windows)
    set(os_deps ${M_WINDOWS_DEPS})
  else()
    set(os linux)
    set(os_deps ${M_LINUX_DEPS})
  endif()
  file(GLOB portable CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE native CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/${os}/*.cpp)
  set(all ${portable} ${native})
  set(sources ${all})
  set(tests ${all})
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(WIN32)
    foreach(file IN LISTS M_LINUX_ONLY_TESTS)
      list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endforeach()
  endif()

  if(WIN32 AND CMAKE_UNITY_BUILD)
    # winsock2.h must come before windows.h, which an earlier file of a unity batch has included.
    foreach(file IN LISTS all)
      file(STRINGS ${file} winsock REGEX "#include <winsock2\\.h>")
      if(winsock)
        set_source_files_properties(${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()

  add_library(vx_${name} STATIC ${sources})
  target_include_directories(vx_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(vx_${name} PUBLIC vx_thirdparty ${M_DEPS} ${os_deps})
  vx_warnings(vx_${name})

  if(VX_BUILD_TESTS AND tests)
    add_executable(vx_${name}_tests ${tests})
    target_link_libraries(vx_${name}_tests PRIVATE vx_${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    vx_warnings(vx_${name}_tests)
    if(VX_SANITIZE AND NOT WIN32)
      find_package(OpenSSL REQUIRED)
      target_sources(vx_${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/common/testing/openssl_kept_at_exit.cpp)
      target_link_libraries(vx_${name}_tests PRIVATE OpenSSL::Crypto)
    endif()
    gtest_discover_tests(vx_${name}_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS ${name})
  endif()
endfunction()
