# SPDX-License-Identifier: MIT
# The Debian package that CPack builds from the install rules. With
# SOURCE_DATE_EPOCH set, two builds give the same bytes (scripts/check-package
# checks it, and lintian).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuntconv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZUNTCONV_MAINTAINER}")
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
# Directories 0755 and files 0644 or 0755 whatever the builder's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Installing (and so CPack) takes what the build made, without first
# building everything: the tests and benchmark tools are not installed, and
# building them one file at a time would take a minute.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
