# SPDX-License-Identifier: MIT
# Run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS): writes
# SHA256SUMS into CPACK_PACKAGE_DIRECTORY, where CPack then puts them, one
# "HASH  NAME" line per package, as sha256sum writes it and `sha256sum -c`
# reads it.
set(sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 "${package}" hash)
  get_filename_component(name "${package}" NAME)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")
