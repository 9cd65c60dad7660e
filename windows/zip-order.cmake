# SPDX-License-Identifier: MIT
# Run by CPack once the zip is made (CPACK_POST_BUILD_SCRIPTS, before
# SHA256SUMS is written): CPack adds the staged files in the order their
# folders list them, which is the file system's own (ext4 and tmpfs list
# the same folder differently), so the zip is made again here from the same
# staged files, in name order. Their times and permissions are already
# fixed (windows/zip-entries.cmake); folders get no entries of their own.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(GLOB_RECURSE files RELATIVE "${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_TEMPORARY_DIRECTORY}/*")
  if(NOT files)
    message(FATAL_ERROR "zip-order.cmake: no staged files in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  list(SORT files)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${package}" --format=zip -- ${files}
                  WORKING_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zip-order.cmake: cannot make ${package} again")
  endif()
endforeach()
