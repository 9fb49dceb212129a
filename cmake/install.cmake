# Installing: both programs, their manual page and the package's documents; `uninstall`; the
# Debian package (`cpack -G DEB`). Included at the end of the top CMakeLists.txt, after the
# programs are defined.
include(GNUInstallDirs)

set(VEXORA_VERSION ${PROJECT_VERSION})
set(VEXORA_MAINTAINER "VEX ORA maintainers <maintainers@users.noreply.c-seed-f02a57a3.example>"
    CACHE STRING "Maintainer field of the Debian package")

# The manual page and the changelog go out compressed, as Debian wants them: at the highest level
# and without a time stamp, so that two builds give the same bytes. vexoralo has the same page
# through a link.
set(VEXORA_DOC_BUILD ${CMAKE_CURRENT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${VEXORA_DOC_BUILD})
add_custom_command(OUTPUT ${VEXORA_DOC_BUILD}/vexorahi.1.gz
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/vexorahi.1 > vexorahi.1.gz
  DEPENDS doc/vexorahi.1 WORKING_DIRECTORY ${VEXORA_DOC_BUILD} VERBATIM)
add_custom_command(OUTPUT ${VEXORA_DOC_BUILD}/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog > changelog.gz
  DEPENDS doc/changelog WORKING_DIRECTORY ${VEXORA_DOC_BUILD} VERBATIM)
file(CREATE_LINK vexorahi.1.gz ${VEXORA_DOC_BUILD}/vexoralo.1.gz SYMBOLIC)
add_custom_target(vexora_docs ALL
  DEPENDS ${VEXORA_DOC_BUILD}/vexorahi.1.gz ${VEXORA_DOC_BUILD}/changelog.gz)

install(TARGETS vexorahi vexoralo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VEXORA_DOC_BUILD}/vexorahi.1.gz ${VEXORA_DOC_BUILD}/vexoralo.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES doc/copyright ${VEXORA_DOC_BUILD}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The desktop menu's entry: vexorahi in a window.
install(FILES doc/vexorahi.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Its icon, a landscape at the sizes of the desktops' icon theme (made by
# doc/pictures/make_pictures.sh).
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES share/icons/hicolor/${size}x${size}/apps/vexorahi.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Installing must not build the tests and the benchmarks first (cpack installs through the
# `preinstall` target, which would otherwise build everything): the Makefile builds the programs
# and the documents before it installs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Removes what the last `make install` put in place, as the Makefile keeps its list apart from
# install_manifest.txt (which the package's staging rewrites); give it the DESTDIR of that
# install.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_CURRENT_BINARY_DIR}/make_install.txt
          -DDOC_DIR=${CMAKE_INSTALL_DOCDIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)

# The Debian package: the same install below /usr, stripped, its dependencies found by
# dpkg-shlibdeps. The version has no Debian revision: the packaging lives with the sources.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexora)
set(CPACK_PACKAGE_VERSION ${VEXORA_VERSION})
set(CPACK_PACKAGE_CONTACT ${VEXORA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fractal landscape generator for the terminal or a window")
set(CPACK_PACKAGE_DESCRIPTION
"VEX ORA synthesises a random height map, dresses it with sea, surf, sand,
rock, grass, trees and snow, casts shadows from a sun at one of eight
positions and draws the landscape from straight above or obliquely from one
corner. Every setting is a single key; the full picture is saved as an
8-bit BMP file.

The preview is drawn with half blocks, or as a real image in terminals with
kitty graphics or sixels; in a window of their own (SDL2), the settings screen
and the preview are shown pixel for pixel, with a VGA font from the console's
fonts. Two programs: vexorahi on a 1024x1024 grid and vexoralo on a 512x512
grid.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's text screen is drawn with the console's VGA fonts. The window loads SDL2 when it
# opens, so dpkg-shlibdeps does not see it: it is named here, at the version whose functions the
# window calls (platform/window/sdl_functions.h; Debian's symbols file has all of them from
# 2.0.12). libpng and zlib are loaded when a run first needs them (platform/host/libraries.h),
# at the versions dpkg-shlibdeps gave for them when the programs linked them. dpkg-shlibdeps adds
# the rest.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "console-setup-linux, libpng16-16 (>= 1.6.2-1), libsdl2-2.0-0 (>= 2.0.12), zlib1g (>= 1:1.2.0)")
include(CPack)
