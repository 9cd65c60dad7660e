# SPDX-License-Identifier: MIT
# Installation: the program, its manual page, README.md and the example
# history. The Debian package is made from these rules (debian/rules), and
# debhelper adds what Debian's policy asks: compression, the changelog and
# the copyright file.
include(cmake/source-date.cmake)

zuntconv_source_date(ZUNTCONV_DATE "${ZUNTCONV_RELEASE_DATE}")
configure_file(doc/zuntconv.1.in ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1 @ONLY)

install(TARGETS zuntconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md examples/ZUNTHIST.PRN DESTINATION ${CMAKE_INSTALL_DOCDIR})
