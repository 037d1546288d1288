# Installation and the Debian package: korta and ncsim, their manual pages,
# the README, the sample programs with their licence notice, and the
# service units with their account and a sample of their settings.
# `cmake --install` and `cpack -G DEB` lay out the same files; the
# package's dependencies come from the shared libraries the programs link
# (dpkg-shlibdeps).
include(GNUInstallDirs)

# Manual pages are installed compressed, as Debian keeps them.
find_program(KORTA_GZIP gzip REQUIRED)
set(korta_man_pages korta.1 ncsim.1)
set(korta_man_outputs "")
foreach(page ${korta_man_pages})
  set(source ${CMAKE_SOURCE_DIR}/man/${page})
  set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${KORTA_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  list(APPEND korta_man_outputs ${output})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${korta_man_outputs})
install(FILES ${korta_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(korta_samples ${CMAKE_SOURCE_DIR}/tests/data/camotics)
install(FILES
  ${korta_samples}/SOURCES.md
  ${korta_samples}/COPYING
  ${korta_samples}/genes-encoder.ngc
  ${korta_samples}/tiny_cat_outline.ngc
  ${korta_samples}/cameo.nc
  ${CMAKE_SOURCE_DIR}/packaging/korta.conf
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Under the prefix: /usr/lib/systemd/system for the package,
# /usr/local/lib/systemd/system for a local install; systemd reads both.
# The units' account comes from sysusers.d (the package's postinst has
# systemd-sysusers make it).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korta@.service
  ${CMAKE_SOURCE_DIR}/packaging/korta-net@.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korta.sysusers DESTINATION lib/sysusers.d
  RENAME korta.conf)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "korta developers")
set(CPACK_PACKAGE_CONTACT "korta developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "NC part programs between a disk and an NC controller over RS-232C")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "korta sends the G-code part programs of CNC machine tools to an NC
controller as punched-tape streams (ISO, EIA or ASCII, DC1/DC3 or RTS/CTS
flow control), inlining the sub-programs they call; receives what the
controller punches; serves the controller as a tape server; and speaks the
framed token protocol PROTOCOL-A. A systemd unit serves one serial line
all day, unprivileged, for a serial device or a network line. ncsim, a
simulated controller on a pseudo-terminal, comes along.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
include(CPack)
