# SPDX-License-Identifier: MIT
# Run by CPack on the staged files of the Windows zip, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): every entry gets the sources' time
# (CPACK_ZUNTCONV_SOURCE_EPOCH, from cmake/source-date.cmake) and fixed
# permissions, whatever the build's time and umask, so that two builds of a
# commit give the same zip.
if(NOT CPACK_ZUNTCONV_SOURCE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "zip-entries.cmake: no CPACK_ZUNTCONV_SOURCE_EPOCH")
endif()
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" OR entry MATCHES "\\.exe$")
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                       WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
if(entries)
  execute_process(COMMAND touch -h -d "@${CPACK_ZUNTCONV_SOURCE_EPOCH}" ${entries} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zip-entries.cmake: touch failed")
  endif()
endif()
