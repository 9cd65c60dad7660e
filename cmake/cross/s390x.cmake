# SPDX-License-Identifier: MIT
# Debian s390x with g++-s390x-linux-gnu (see debian.cmake).
set(ZUNTCONV_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZUNTCONV_CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
