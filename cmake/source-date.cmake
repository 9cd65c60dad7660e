# SPDX-License-Identifier: MIT
# The date the sources are from, for the manual page: SOURCE_DATE_EPOCH when
# the builder sets it (reproducible builds), else the last commit's date,
# else (a source tarball without git) the newest release's date in NEWS.md.
# Never the date of the build.
#
#   zuntconv_source_date(<out> <fallback YYYY-MM-DD>)
function(zuntconv_source_date out fallback)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    # string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH when it is set.
    string(TIMESTAMP date "%Y-%m-%d" UTC)
    set(${out} "${date}" PARENT_SCOPE)
    return()
  endif()
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
      string(TIMESTAMP date "%Y-%m-%d" UTC)
      unset(ENV{SOURCE_DATE_EPOCH})
      set(${out} "${date}" PARENT_SCOPE)
      return()
    endif()
  endif()
  set(${out} "${fallback}" PARENT_SCOPE)
endfunction()
