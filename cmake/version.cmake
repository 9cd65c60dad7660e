# SPDX-License-Identifier: MIT
# project(VERSION) is the version; the two records of each release must
# agree with it, or the configure stops: the newest entry of debian/changelog
# (what the Debian package is built as) and the newest "## VERSION (DATE)"
# heading of NEWS.md, with the same date.
#
# Sets ZUNTCONV_RELEASE_DATE (YYYY-MM-DD): the date of the newest release.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/debian/changelog ${PROJECT_SOURCE_DIR}/NEWS.md)

# debian/changelog: "zuntconv (1.1.0) unstable; ..." on its first line, and
# the entry's trailer " -- Name <address>  Thu, 24 Dec 2026 00:00:00 +0000".
file(READ ${PROJECT_SOURCE_DIR}/debian/changelog changelog)
if(NOT changelog MATCHES "^${PROJECT_NAME} \\(([^)]+)\\)")
  message(FATAL_ERROR "debian/changelog: the first line names no version of ${PROJECT_NAME}")
endif()
set(debianVersion ${CMAKE_MATCH_1})
if(NOT changelog MATCHES "\n -- [^\n]*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "debian/changelog: the newest entry has no trailer line with its date")
endif()
set(day ${CMAKE_MATCH_1})
set(monthName ${CMAKE_MATCH_2})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${monthName} month)
math(EXPR month "${month} + 1")
string(REGEX REPLACE "^([1-9])$" "0\\1" month "${month}")
string(REGEX REPLACE "^([1-9])$" "0\\1" day "${day}")
set(debianDate "${year}-${month}-${day}")

file(READ ${PROJECT_SOURCE_DIR}/NEWS.md news)
if(NOT news MATCHES "\n## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9-]+)\\)\n")
  message(FATAL_ERROR "NEWS.md: no heading \"## VERSION (YYYY-MM-DD)\"")
endif()
set(newsVersion ${CMAKE_MATCH_1})
set(newsDate ${CMAKE_MATCH_2})

if(NOT debianVersion STREQUAL PROJECT_VERSION OR NOT newsVersion STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "The version is ${PROJECT_VERSION} (project() in CMakeLists.txt), but debian/changelog's "
                      "newest entry is ${debianVersion} and NEWS.md's newest heading ${newsVersion}: "
                      "all three must name the release")
endif()
if(NOT debianDate STREQUAL newsDate)
  message(FATAL_ERROR "${PROJECT_VERSION} is dated ${debianDate} in debian/changelog and ${newsDate} in NEWS.md")
endif()
set(ZUNTCONV_RELEASE_DATE ${newsDate})
