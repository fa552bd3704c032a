# The Debian package: cmake --build build --target package (or
# scripts/package) gives qorv_VERSION_ARCH.deb. The files are those of
# cmake --install with the prefix /usr; the man page, the copyright file
# and the changelog are installed by every install, the last two where
# Debian keeps a package's documents.

set(QORV_PACKAGE_MAINTAINER "QORV developers <qorv@example.org>" CACHE STRING
  "Maintainer field of the Debian package")
set(QORV_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)

# Debian wants the man page and the changelog compressed, reproducibly.
foreach(name qorv.1 changelog)
  set(VERSION ${PROJECT_VERSION})
  set(MAINTAINER ${QORV_PACKAGE_MAINTAINER})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${name} ${QORV_PACKAGING_DIR}/${name} @ONLY)
  add_custom_command(OUTPUT ${QORV_PACKAGING_DIR}/${name}.gz
    COMMAND gzip -9nf -k ${QORV_PACKAGING_DIR}/${name}
    DEPENDS ${QORV_PACKAGING_DIR}/${name}
    VERBATIM)
  list(APPEND QORV_PACKAGING_FILES ${QORV_PACKAGING_DIR}/${name}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${QORV_PACKAGING_FILES})

install(FILES ${QORV_PACKAGING_DIR}/qorv.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${QORV_PACKAGING_DIR}/changelog.gz
  DESTINATION share/doc/qorv)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qorv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${QORV_PACKAGE_PREFIX})
set(CPACK_PACKAGE_CONTACT ${QORV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio CD ripper with a Japanese interface")
set(CPACK_PACKAGE_DESCRIPTION "QORV rips the tracks of an audio CD, or of a disc image (cue sheet or
cdrdao table of contents), to bit-exact WAV files or to MP3 files encoded
with LAME, with a progress window and Cancel. It also plays a CD track and
the MP3 and WAV files of the output folder, and remembers the output format
and folder.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/packageperms.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the program loads at run time that no ELF file names: the SVG image
# plugin (the artwork) and the Japanese font the windows are drawn in; Qt's
# translations for its own dialogs, a sound server to play through, and
# xdg-open for the user's guide.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6 (>= ${Qt6_VERSION}), fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, pulseaudio | pipewire-pulse, xdg-utils")
# The libraries' dependencies: of the program, and of the two libraries
# inside its package, which dpkg-shlibdeps would not find in the tree.
set(QORV_SHLIBDEPS_FILES $<TARGET_FILE:qorv> ${CMAKE_BINARY_DIR}/ppd/akrip32.so ${CMAKE_BINARY_DIR}/ppd/lame_enc.so)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake
  CONTENT "set(QORV_SHLIBDEPS_FILES \"${QORV_SHLIBDEPS_FILES}\")\ninclude(${PROJECT_SOURCE_DIR}/cmake/shlibdeps.cmake)\n")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
