# SPDX-License-Identifier: MIT
# Debian i386 with g++-i686-linux-gnu (see debian.cmake).
set(ZUNTCONV_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
# qemu-i386 hangs at a thread's start: the amd64 kernel runs the program itself.
set(ZUNTCONV_CROSS_LOADER ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
