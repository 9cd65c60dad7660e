# SPDX-License-Identifier: MIT
# The Debian package that CPack builds from the install rules.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuntconv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zuntconv maintainers <maintainers@zuntconv.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "zuntconv reads the history file ZUNTHIST.PRN in the current directory and
writes ZUNTMETA.PRN beside it: the cleaned header in front of every record,
double quotes and blanks removed, each record's month/day completed with a
year inferred from the local date, empty fields filled with 0, CR LF line
ends. It is meant for batch jobs: it takes no options, prints nothing when it
succeeds, and replaces the output whole or leaves the previous one as it was.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
