# SPDX-License-Identifier: MIT
# Installation: the program, its manual page, and in the documentation
# directory the installed program's README, NEWS, the licence and the
# examples (the history to try it on, the cron line, the systemd units, the
# scripts). The Debian package is made from these rules (debian/rules);
# debhelper adds what Debian's policy asks: compression (NEWS.md and the
# manual page get ".gz"), the changelog, and the copyright file, which stands for the
# licence there: ZUNTCONV_DEBIAN_DOCS says so, and the texts name those
# files.
include(cmake/source-date.cmake)

option(ZUNTCONV_DEBIAN_DOCS "The documents are a Debian package's (copyright, NEWS.md.gz, zuntconv.1.gz)" OFF)
zuntconv_source_date(ZUNTCONV_DATE "${ZUNTCONV_RELEASE_DATE}")

# The texts that name installed paths (the manual page, the README, the
# examples), configured for a prefix into a directory. The build tree gets
# them for the configure's prefix (its manual page is checked and read
# there); an install configures them again for its own prefix, which
# `cmake --install --prefix` may change, so that they name where the files
# are.
set(zuntconvTexts doc/zuntconv.1.in=zuntconv.1 doc/README.installed=README)
foreach(example zuntconv.cron zuntconv.service zuntconv.timer convert-and-send convert-all)
  list(APPEND zuntconvTexts examples/${example}.in=examples/${example})
endforeach()
set(zuntconvTextSettings "
  set(zuntconvSource [[${PROJECT_SOURCE_DIR}]])
  set(zuntconvTexts [[${zuntconvTexts}]])
  set(zuntconvBinDir [[${CMAKE_INSTALL_BINDIR}]])
  set(zuntconvManDir [[${CMAKE_INSTALL_MANDIR}]])
  set(zuntconvDocDir [[${CMAKE_INSTALL_DOCDIR}]])
  set(zuntconvDebianDocs [[${ZUNTCONV_DEBIAN_DOCS}]])
  set(ZUNTCONV_VERSION [[${ZUNTCONV_VERSION}]])
  set(ZUNTCONV_DATE [[${ZUNTCONV_DATE}]])
")
set(zuntconvConfigureTexts [==[
  block(SCOPE_FOR VARIABLES)
    foreach(kind Bin Man Doc)
      if(IS_ABSOLUTE "${zuntconv${kind}Dir}")
        set(full${kind} "${zuntconv${kind}Dir}")
      else()
        set(full${kind} "${zuntconvPrefix}/${zuntconv${kind}Dir}")
      endif()
    endforeach()
    set(CMAKE_INSTALL_FULL_BINDIR "${fullBin}")
    set(CMAKE_INSTALL_FULL_MANDIR "${fullMan}")
    set(CMAKE_INSTALL_FULL_DOCDIR "${fullDoc}")
    set(ZUNTCONV_EXAMPLES_DIR "${fullDoc}/examples")
    if(zuntconvDebianDocs)
      set(ZUNTCONV_LICENSE_FILE "${fullDoc}/copyright")
      set(ZUNTCONV_NEWS_FILE "${fullDoc}/NEWS.md.gz")
      set(ZUNTCONV_MANUAL_FILE "${fullMan}/man1/zuntconv.1.gz")
    else()
      set(ZUNTCONV_LICENSE_FILE "${fullDoc}/LICENSE")
      set(ZUNTCONV_NEWS_FILE "${fullDoc}/NEWS.md")
      set(ZUNTCONV_MANUAL_FILE "${fullMan}/man1/zuntconv.1")
    endif()
    # The manual page's header names PROJECT_VERSION: the full version,
    # "~dev" included.
    set(PROJECT_VERSION "${ZUNTCONV_VERSION}")
    foreach(text IN LISTS zuntconvTexts)
      string(REPLACE "=" ";" text "${text}")
      list(GET text 0 from)
      list(GET text 1 to)
      configure_file("${zuntconvSource}/${from}" "${zuntconvOutput}/${to}" @ONLY)
    endforeach()
  endblock()
]==])

set(zuntconvPrefix "${CMAKE_INSTALL_PREFIX}")
set(zuntconvOutput "${CMAKE_CURRENT_BINARY_DIR}")
cmake_language(EVAL CODE "${zuntconvTextSettings}${zuntconvConfigureTexts}")

set(installed ${CMAKE_CURRENT_BINARY_DIR}/installed)
install(CODE "${zuntconvTextSettings}
  set(zuntconvPrefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(zuntconvOutput [[${installed}]])
  ${zuntconvConfigureTexts}")
install(TARGETS zuntconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${installed}/zuntconv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${installed}/README NEWS.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(NOT ZUNTCONV_DEBIAN_DOCS)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES examples/ZUNTHIST.PRN ${installed}/examples/zuntconv.cron ${installed}/examples/zuntconv.service
  ${installed}/examples/zuntconv.timer ${installed}/examples/convert-and-send ${installed}/examples/convert-all
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
