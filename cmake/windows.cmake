# SPDX-License-Identifier: MIT
# The Windows build of zuntconv.exe and its release zip.

# The oldest Windows the program runs on: Windows 7 (6.1), the first with
# GetActiveProcessorCount. The headers then hide anything newer, so a call
# that would not load there does not compile, and the PE header says the same
# to the loader.
set(ZUNTCONV_WINDOWS_MINIMUM 0x0601)
set(ZUNTCONV_WINDOWS_MINIMUM_NAME "Windows 7")
target_compile_definitions(zuntconv_app PRIVATE
  _WIN32_WINNT=${ZUNTCONV_WINDOWS_MINIMUM} WINVER=${ZUNTCONV_WINDOWS_MINIMUM} WIN32_LEAN_AND_MEAN)
target_link_options(zuntconv PRIVATE
  # Self-contained: the C++ runtime, libgcc and the threads library linked
  # in, no DLL beyond Windows' own.
  -static
  -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1
  -Wl,--major-os-version,6 -Wl,--minor-os-version,1
  # No link time in the PE header (nor, with it, a checksum that changes
  # with it): the same sources give the same exe. (The zip's stripped exe
  # gets the sources' time, below.)
  -Wl,--no-insert-timestamp)

# The version resource and the application manifest.
enable_language(RC)
# A build between releases is marked as one in its version resource.
if(ZUNTCONV_PRERELEASE)
  set(ZUNTCONV_FILE_FLAGS VS_FF_PRERELEASE)
else()
  set(ZUNTCONV_FILE_FLAGS 0)
endif()
set(ZUNTCONV_COPYRIGHT "Copyright (c) 2026 The zuntconv authors")
configure_file(windows/zuntconv.manifest.in ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.manifest @ONLY)
configure_file(windows/zuntconv.rc.in ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.rc @ONLY)
target_sources(zuntconv PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/zuntconv.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/zuntconv.manifest)

# The texts of the zip, in Windows line ends.
if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
  message(FATAL_ERROR "LICENSE is missing from the top of the source tree: the Windows zip ships it")
endif()
configure_file(LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(windows/README.txt ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)

# The zip's layout: the program, its guide and licence, the example history.
# No manual page: Windows has no reader for it.
install(TARGETS zuntconv RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION .)
install(FILES examples/ZUNTHIST.PRN DESTINATION example)

set(CPACK_PACKAGE_NAME zuntconv)
set(CPACK_PACKAGE_VERSION ${ZUNTCONV_VERSION})
set(CPACK_PACKAGE_FILE_NAME zuntconv-${ZUNTCONV_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
# The files at the zip's top: Explorer's "Extract All" makes the folder.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The same bytes from every build of a commit: the sources' time (as the
# Debian package's files have) in the stripped exe's header
# (windows/cpack-environment.cmake) and on the zip's entries, which
# windows/zip-entries.cmake also gives fixed permissions before CPack adds
# them; windows/zip-order.cmake then makes the zip again with its entries in
# name order, whatever order the file system lists them in.
include(cmake/source-date.cmake)
zuntconv_source_epoch(CPACK_ZUNTCONV_SOURCE_EPOCH "${ZUNTCONV_RELEASE_DATE}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/windows/cpack-environment.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/windows/zip-entries.cmake)
# SHA256SUMS beside the zip, in sha256sum's format. The script runs before
# the zip is copied to CPACK_PACKAGE_DIRECTORY (cpack -B), and writes there.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/windows/zip-order.cmake
  ${CMAKE_CURRENT_SOURCE_DIR}/cmake/sha256sums.cmake)
include(CPack)
