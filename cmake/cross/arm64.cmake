# SPDX-License-Identifier: MIT
# Debian arm64 with g++-aarch64-linux-gnu (see debian.cmake).
set(ZUNTCONV_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZUNTCONV_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
