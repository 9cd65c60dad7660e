# SPDX-License-Identifier: MIT
# Installation: the program, its manual page and its documentation, laid out
# and compressed as Debian's policy asks (the Debian package is made from
# these rules): README.md and the changelog gzip-compressed, the copyright
# in the machine-readable format.
include(cmake/news.cmake)
include(cmake/source-date.cmake)

set(ZUNTCONV_MAINTAINER "zuntconv maintainers <maintainers@zuntconv.invalid>")
set(ZUNTCONV_DOC_BUILD ${CMAKE_CURRENT_BINARY_DIR}/doc)
zuntconv_news(${PROJECT_SOURCE_DIR}/NEWS.md ${ZUNTCONV_DOC_BUILD}/changelog "${ZUNTCONV_MAINTAINER}")
zuntconv_source_date(ZUNTCONV_DATE "${ZUNTCONV_RELEASE_DATE}")
configure_file(doc/zuntconv.1.in ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1 @ONLY)

# The copyright file, from LICENSE: one licence for every file.
file(READ LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" ignored "${licence}")
set(holders "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n\n" "" terms "${licence}")
string(REGEX REPLACE "\n+$" "" terms "${terms}")
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REGEX REPLACE "\n" "\n " terms "${terms}")
file(CONFIGURE OUTPUT ${ZUNTCONV_DOC_BUILD}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${holders}
License: Expat
Comment: Expat is Debian's name for the licence that SPDX calls MIT.

License: Expat
 ${terms}
" @ONLY)

# Compressed the way Debian wants it: best compression, no name or time
# stamp in the header (the same bytes on every build).
find_program(ZUNTCONV_GZIP gzip REQUIRED)
set(compressed "")
foreach(from ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1 ${ZUNTCONV_DOC_BUILD}/changelog
             ${PROJECT_SOURCE_DIR}/README.md)
  get_filename_component(name ${from} NAME)
  if(name STREQUAL zuntconv.1)
    set(to ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  else()
    set(to ${ZUNTCONV_DOC_BUILD}/${name}.gz)
  endif()
  add_custom_command(
    OUTPUT ${to}
    COMMAND ${ZUNTCONV_GZIP} -9n -c ${from} > ${to}
    DEPENDS ${from}
    VERBATIM)
  list(APPEND compressed ${to})
endforeach()
add_custom_target(zuntconv_manual ALL DEPENDS ${compressed})

install(TARGETS zuntconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the Debian package's) also drops the compiler's
# version notes, as Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zuntconv\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ZUNTCONV_DOC_BUILD}/README.md.gz ${ZUNTCONV_DOC_BUILD}/changelog.gz
              ${ZUNTCONV_DOC_BUILD}/copyright examples/ZUNTHIST.PRN
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
