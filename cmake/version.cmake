# SPDX-License-Identifier: MIT
# What a build calls itself. project(VERSION) is the release the sources are
# of or are heading for; a build between two releases says so by a "~dev"
# after it, which Debian sorts before the release itself (1.2.0~dev <
# 1.2.0). The records must agree, or the configure stops:
#
#   between releases    debian/changelog: zuntconv (1.2.0~dev) UNRELEASED; ...
#                       NEWS.md: "## Unreleased" is the newest heading
#   a release           debian/changelog: zuntconv (1.2.0) unstable; ...
#                       NEWS.md: "## 1.2.0 (YYYY-MM-DD)", the entry's date
#
# and a released version is built only from its release commit: once the tag
# vVERSION is on an earlier commit, a later one that still says VERSION would
# be a second, different VERSION, so the configure asks for the next "~dev".
#
# Sets ZUNTCONV_VERSION (1.2.0 or 1.2.0~dev), ZUNTCONV_PRERELEASE (TRUE
# between releases) and ZUNTCONV_RELEASE_DATE (YYYY-MM-DD: the newest
# changelog entry's date, the dates' last resort).

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/debian/changelog ${PROJECT_SOURCE_DIR}/NEWS.md)

# debian/changelog: "zuntconv (1.2.0) unstable; ..." on its first line, and
# the entry's trailer " -- Name <address>  Thu, 24 Dec 2026 00:00:00 +0000".
file(READ ${PROJECT_SOURCE_DIR}/debian/changelog changelog)
if(NOT changelog MATCHES "^${PROJECT_NAME} \\(([^)]+)\\) ([A-Za-z-]+);")
  message(FATAL_ERROR "debian/changelog: the first line names no version and distribution of ${PROJECT_NAME}")
endif()
set(ZUNTCONV_VERSION ${CMAKE_MATCH_1})
set(distribution ${CMAKE_MATCH_2})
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
set(ZUNTCONV_RELEASE_DATE "${year}-${month}-${day}")

file(READ ${PROJECT_SOURCE_DIR}/NEWS.md news)
if(NOT news MATCHES "\n## ([^\n]*)\n")
  message(FATAL_ERROR "NEWS.md: no \"## \" heading")
endif()
set(newsHeading "${CMAKE_MATCH_1}")

if(distribution STREQUAL "UNRELEASED")
  set(ZUNTCONV_PRERELEASE TRUE)
  if(NOT ZUNTCONV_VERSION STREQUAL "${PROJECT_VERSION}~dev")
    message(FATAL_ERROR "debian/changelog's newest entry is UNRELEASED as ${ZUNTCONV_VERSION}: between "
                        "releases it must be ${PROJECT_VERSION}~dev, the next release (project() in "
                        "CMakeLists.txt) with \"~dev\"")
  endif()
  if(NOT newsHeading STREQUAL "Unreleased")
    message(FATAL_ERROR "NEWS.md's newest heading is \"${newsHeading}\", but debian/changelog says "
                        "${ZUNTCONV_VERSION} is not released: the newest heading must be \"Unreleased\"")
  endif()
else()
  set(ZUNTCONV_PRERELEASE FALSE)
  if(NOT ZUNTCONV_VERSION STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "The version is ${PROJECT_VERSION} (project() in CMakeLists.txt), but debian/changelog's "
                        "newest entry, released to ${distribution}, is ${ZUNTCONV_VERSION}: both must name "
                        "the release")
  endif()
  if(NOT newsHeading STREQUAL "${PROJECT_VERSION} (${ZUNTCONV_RELEASE_DATE})")
    message(FATAL_ERROR "NEWS.md's newest heading is \"${newsHeading}\": the release needs "
                        "\"${PROJECT_VERSION} (${ZUNTCONV_RELEASE_DATE})\", the version and date of "
                        "debian/changelog's newest entry")
  endif()
  # A release's tag on an earlier commit: this one is past the release.
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse --verify -q "refs/tags/v${PROJECT_VERSION}^{commit}"
      OUTPUT_VARIABLE tagged OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE tagStatus ERROR_QUIET)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse --verify -q "HEAD^{commit}"
      OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE headStatus ERROR_QUIET)
    if(tagStatus EQUAL 0 AND headStatus EQUAL 0 AND NOT tagged STREQUAL head)
      message(FATAL_ERROR "${PROJECT_VERSION} is the tag v${PROJECT_VERSION} (${tagged}), and this commit "
                          "(${head}) is another that says ${PROJECT_VERSION}: open the next version "
                          "(doc/development.md, \"Versions\")")
    endif()
  endif()
endif()
