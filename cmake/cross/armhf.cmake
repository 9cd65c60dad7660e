# SPDX-License-Identifier: MIT
# Debian armhf with g++-arm-linux-gnueabihf (see debian.cmake).
set(ZUNTCONV_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZUNTCONV_CROSS_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
