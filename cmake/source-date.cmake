# SPDX-License-Identifier: MIT
# The time the sources are from, for the manual page's date and the Windows
# zip's entries: SOURCE_DATE_EPOCH when the builder sets it (reproducible
# builds; Debian's from debian/changelog), else the last commit's time, else
# (a source tarball without git) midnight UTC of the newest changelog
# entry's date. Never the time of the build.
#
#   zuntconv_source_epoch(<out> <fallback YYYY-MM-DD>)   seconds since 1970
#   zuntconv_source_date(<out> <fallback YYYY-MM-DD>)    YYYY-MM-DD, in UTC

# Days from 1970-01-01 to a date of the proleptic Gregorian calendar
# (years 1970 on).
function(zuntconv_days_since_1970 out date)
  if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-0?([0-9]+)-0?([0-9]+)$")
    message(FATAL_ERROR "not a date YYYY-MM-DD: ${date}")
  endif()
  set(y ${CMAKE_MATCH_1})
  set(m ${CMAKE_MATCH_2})
  set(d ${CMAKE_MATCH_3})
  # The year counted from March, so that February's leap day ends it.
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yearOfEra "${y} - ${era} * 400")
  math(EXPR dayOfYear "(153 * ${m} + 2) / 5 + ${d} - 1")
  math(EXPR dayOfEra "${yearOfEra} * 365 + ${yearOfEra} / 4 - ${yearOfEra} / 100 + ${dayOfYear}")
  math(EXPR days "${era} * 146097 + ${dayOfEra} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()

function(zuntconv_source_epoch out fallback)
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(${out} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
      set(${out} "${epoch}" PARENT_SCOPE)
      return()
    endif()
  endif()
  zuntconv_days_since_1970(days "${fallback}")
  math(EXPR epoch "${days} * 86400")
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

function(zuntconv_source_date out fallback)
  zuntconv_source_epoch(epoch "${fallback}")
  # string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH when it is set.
  set(given "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP date "%Y-%m-%d" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${given}")
  if(given STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${out} "${date}" PARENT_SCOPE)
endfunction()
