# SPDX-License-Identifier: MIT
# Installation: the program, its manual page (compressed as Debian does) and
# its documentation.
set(ZUNTCONV_DATE "2026-12-22")
configure_file(doc/zuntconv.1.in ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1 @ONLY)
find_program(ZUNTCONV_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1.gz
  COMMAND ${ZUNTCONV_GZIP} -9n -c ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1 > ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1
  VERBATIM)
add_custom_target(zuntconv_manual ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1.gz)
install(TARGETS zuntconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md examples/ZUNTHIST.PRN DESTINATION ${CMAKE_INSTALL_DOCDIR})
