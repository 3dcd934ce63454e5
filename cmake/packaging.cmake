# The packages a user installs: on Linux a Debian package made by CPack (cpack -G DEB), on Windows a
# per-user NSIS installer (target vistrel_installer). Both carry the program and the icon files
# drawn by vx_make_icons (target vx_icons, folder VX_ICON_DIR).

if(WIN32)
  # The helper programs have no Windows build here; a folder holding ffmpeg.exe and ffprobe.exe
  # puts them into the installer beside the program.
  set(VX_WIN_HELPERS_DIR "" CACHE PATH "folder with ffmpeg.exe and ffprobe.exe for the installer")
  find_program(VX_MAKENSIS makensis)
  if(VX_MAKENSIS)
    set(VX_INSTALLER ${CMAKE_BINARY_DIR}/vistrel-${VX_VERSION_TEXT}-setup.exe)
    set(script ${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi)
    set(defines -DVX_EXE=$<TARGET_FILE:vistrel> -DVX_ICON=${VX_ICON_DIR}/icon.ico -DVX_OUT=${VX_INSTALLER}
                -DVX_PRODUCT_NAME=${VX_PRODUCT_NAME} -DVX_COMPANY=${VX_COMPANY} -DVX_IDENTIFIER=${VX_IDENTIFIER}
                -DVX_VERSION_TEXT=${VX_VERSION_TEXT} -DVX_VERSION_QUAD=${VX_VERSION_QUAD})
    set(helpers)
    if(VX_WIN_HELPERS_DIR)
      list(APPEND defines -DVX_HELPERS_DIR=${VX_WIN_HELPERS_DIR})
      set(helpers ${VX_WIN_HELPERS_DIR}/ffmpeg.exe ${VX_WIN_HELPERS_DIR}/ffprobe.exe)
    endif()
    add_custom_command(
      OUTPUT ${VX_INSTALLER}
      COMMAND ${VX_MAKENSIS} -V2 -NOCD ${defines} ${script}
      DEPENDS vistrel vx_icons ${script} ${helpers}
      COMMENT "Making the Windows installer"
      VERBATIM)
    add_custom_target(vistrel_installer ALL DEPENDS ${VX_INSTALLER})
  else()
    message(STATUS "makensis not found: no Windows installer")
  endif()
  return()
endif()

include(GNUInstallDirs)
set(VX_MAINTAINER "${VX_COMPANY} <support@zelvane.invalid>")
# Debian orders "~" before anything, so a pre-release sorts before its release.
if(VX_VERSION_PRERELEASE)
  set(VX_DEB_UPSTREAM "${VX_VERSION_CORE}~${VX_VERSION_PRERELEASE}")
else()
  set(VX_DEB_UPSTREAM "${VX_VERSION_CORE}")
endif()
set(VX_DEB_VERSION "${VX_DEB_UPSTREAM}-1")

# The program and the helper programs stand in one folder: Debian's ffmpeg package puts ffmpeg and
# ffprobe in /usr/bin, where the program looks for them beside itself.
install(TARGETS vistrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vistrel)
# As Debian's own packages do: without the compiler's version notes, which strip leaves.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vistrel\" COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT vistrel)

set(pkg_dir ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/vistrel.desktop.in ${pkg_dir}/${VX_IDENTIFIER}.desktop @ONLY)
install(FILES ${pkg_dir}/${VX_IDENTIFIER}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT vistrel)
foreach(icon 32x32 64x64 128x128 128x128@2)
  set(file ${icon})
  if(icon MATCHES "@2$")
    set(file ${icon}x)
  endif()
  install(FILES ${VX_ICON_DIR}/${file}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon}/apps
          RENAME ${VX_IDENTIFIER}.png COMPONENT vistrel)
endforeach()

# Debian's package documents: the copyright file, the compressed changelog and manual page.
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/copyright.in ${pkg_dir}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/changelog.in ${pkg_dir}/changelog.Debian @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/vistrel.1.in ${pkg_dir}/vistrel.1 @ONLY)
find_program(VX_GZIP gzip REQUIRED)
set(gzipped)
foreach(doc changelog.Debian vistrel.1)
  add_custom_command(
    OUTPUT ${pkg_dir}/${doc}.gz
    COMMAND ${VX_GZIP} -9nkf ${pkg_dir}/${doc}
    DEPENDS ${pkg_dir}/${doc}
    VERBATIM)
  list(APPEND gzipped ${pkg_dir}/${doc}.gz)
endforeach()
add_custom_target(vx_package_docs ALL DEPENDS ${gzipped} vx_icons)
install(FILES ${pkg_dir}/copyright ${pkg_dir}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vistrel
        COMPONENT vistrel)
install(FILES ${pkg_dir}/vistrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT vistrel)
# The package is not uploaded to Debian, so its first changelog entry closes no request-for-package bug.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME vistrel COMPONENT vistrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vistrel)
set(CPACK_PACKAGE_VENDOR "${VX_COMPANY}")
set(CPACK_PACKAGE_CONTACT "${VX_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${VX_DEB_UPSTREAM}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop task recorder")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "${VX_PRODUCT_NAME} records you doing a named task: the screen as video, the\n"
       "keyboard and mouse, the window under the pointer and the microphone, and\n"
       "submits each recording to the maker's service.")
set(CPACK_PACKAGE_FILE_NAME "vistrel_${VX_DEB_VERSION}_amd64")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};vistrel;/")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_PACKAGE_NAME vistrel)
set(CPACK_DEBIAN_PACKAGE_VERSION "${VX_DEB_UPSTREAM}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links, found by dpkg-shlibdeps, and the programs it starts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg")
# The accessibility bus, a Secret Service for the stored sign-in, and xdg-open and xdg-settings,
# which open the sign-in page in the desktop's browser and set one when none is.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core, gnome-keyring, xdg-utils")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
include(CPack)
