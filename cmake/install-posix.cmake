# SPDX-License-Identifier: MIT
# Installation: the program, its manual page, and in the documentation
# directory the installed program's README, NEWS, the licence and the
# examples (the history to try it on, the cron line, the systemd units, the
# scripts). The paths the texts name are those of this install
# (GNUInstallDirs), whatever the prefix. The Debian package is made from
# these rules (debian/rules); debhelper adds what Debian's policy asks:
# compression (NEWS.md becomes NEWS.md.gz), the changelog, and the copyright
# file, which stands for the licence there: ZUNTCONV_DEBIAN_DOCS says so, and
# the texts name those files.
include(cmake/source-date.cmake)

option(ZUNTCONV_DEBIAN_DOCS "The documentation directory is a Debian package's (copyright, NEWS.md.gz)" OFF)
if(ZUNTCONV_DEBIAN_DOCS)
  set(ZUNTCONV_LICENSE_FILE ${CMAKE_INSTALL_FULL_DOCDIR}/copyright)
  set(ZUNTCONV_NEWS_FILE ${CMAKE_INSTALL_FULL_DOCDIR}/NEWS.md.gz)
else()
  set(ZUNTCONV_LICENSE_FILE ${CMAKE_INSTALL_FULL_DOCDIR}/LICENSE)
  set(ZUNTCONV_NEWS_FILE ${CMAKE_INSTALL_FULL_DOCDIR}/NEWS.md)
endif()
set(ZUNTCONV_EXAMPLES_DIR ${CMAKE_INSTALL_FULL_DOCDIR}/examples)

zuntconv_source_date(ZUNTCONV_DATE "${ZUNTCONV_RELEASE_DATE}")
# The page's header names PROJECT_VERSION: here the full version, "~dev"
# included.
block(SCOPE_FOR VARIABLES)
  set(PROJECT_VERSION ${ZUNTCONV_VERSION})
  configure_file(doc/zuntconv.1.in ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1 @ONLY)
endblock()
configure_file(doc/README.installed ${CMAKE_CURRENT_BINARY_DIR}/README @ONLY)

set(examples zuntconv.cron zuntconv.service zuntconv.timer convert-and-send convert-all)
set(configuredExamples "")
foreach(example IN LISTS examples)
  configure_file(examples/${example}.in ${CMAKE_CURRENT_BINARY_DIR}/examples/${example} @ONLY)
  list(APPEND configuredExamples ${CMAKE_CURRENT_BINARY_DIR}/examples/${example})
endforeach()

install(TARGETS zuntconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README NEWS.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(NOT ZUNTCONV_DEBIAN_DOCS)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES examples/ZUNTHIST.PRN ${configuredExamples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
