# SPDX-License-Identifier: MIT
# Reads NEWS.md, the project's record of its releases, into what the Debian
# package needs: the changelog (Debian's format for a native package, one
# entry per released version) and the newest release's date. Checks that
# the project's version is the newest release.
#
#   zuntconv_news(<news file> <changelog to write> <maintainer>)
# sets ZUNTCONV_RELEASE_DATE (YYYY-MM-DD) in the caller's scope.

# "Tue, 22 Dec 2026 00:00:00 +0000" for year, month and day: the weekday by
# Sakamoto's method.
function(zuntconv_rfc2822_date year month day out)
  math(EXPR m "${month}")
  math(EXPR d "${day}")
  set(y ${year})
  if(m LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${m} - 1")
  list(GET offsets ${index} offset)
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${d}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} dayName)
  list(GET months ${index} monthName)
  set(${out} "${dayName}, ${day} ${monthName} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

function(zuntconv_news news changelog maintainer)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${news}")
  file(READ "${news}" text)
  # Lines as a list: a ";" in the text must not split it.
  string(ASCII 1 semicolon)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(entries "")
  set(entry "")
  set(trailer "")
  set(newest "")
  set(newestDate "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
      if(entry)
        string(APPEND entries "${entry}\n${trailer}\n")
      endif()
      set(version ${CMAKE_MATCH_1})
      if(NOT newest)
        set(newest ${version})
        set(newestDate "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
      endif()
      zuntconv_rfc2822_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} date)
      set(entry "${PROJECT_NAME} (${version}) unstable${semicolon} urgency=medium\n\n")
      set(trailer " -- ${maintainer}  ${date}\n")
    elseif(line MATCHES "^## ")
      # A heading without a version and date (Unreleased): not in the changelog.
      if(entry)
        string(APPEND entries "${entry}\n${trailer}\n")
      endif()
      set(entry "")
    elseif(entry AND line MATCHES "^- (.*)$")
      string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
    elseif(entry AND line MATCHES "^  ([^ ].*)$")
      string(APPEND entry "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(entry)
    string(APPEND entries "${entry}\n${trailer}\n")
  endif()

  if(NOT newest STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${news}: the newest release is \"${newest}\", the project's version is "
                        "${PROJECT_VERSION}: add its heading \"## ${PROJECT_VERSION} (YYYY-MM-DD)\"")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" entries "${entries}")
  string(REPLACE "${semicolon}" ";" entries "${entries}")
  # Written only when it changed, so that an unchanged NEWS.md rebuilds nothing.
  set(old "")
  if(EXISTS "${changelog}")
    file(READ "${changelog}" old)
  endif()
  if(NOT old STREQUAL entries)
    file(WRITE "${changelog}" "${entries}")
  endif()
  set(ZUNTCONV_RELEASE_DATE "${newestDate}" PARENT_SCOPE)
endfunction()
