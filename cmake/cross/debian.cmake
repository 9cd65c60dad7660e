# SPDX-License-Identifier: MIT
# Cross-compiling for another Debian architecture with Debian's cross
# compilers (g++-TRIPLE) and the libraries of the matching -cross packages
# under /usr/TRIPLE. The file for each architecture sets
# ZUNTCONV_CROSS_TRIPLE and CMAKE_SYSTEM_PROCESSOR, then includes this.
#
# Test programs run under CMAKE_CROSSCOMPILING_EMULATOR: qemu-user with the
# cross libraries as its root, or, for a target the amd64 kernel runs
# itself, the target's own dynamic loader. Either is told where the cross
# libraries are: the loader otherwise also reads the host's ld.so.cache,
# which names the same architecture's multiarch libraries where another
# package brought them in (a libc and a libstdc++ of another build than the
# program was linked against, which crash it). ZUNTCONV_EMULATOR_PRELOAD is how
# that emulator preloads a library into the program alone (the tests' fake
# date), never into the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZUNTCONV_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZUNTCONV_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ZUNTCONV_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(crossLibraries /usr/${ZUNTCONV_CROSS_TRIPLE}/lib)
if(ZUNTCONV_CROSS_LOADER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${crossLibraries}/${ZUNTCONV_CROSS_LOADER} --library-path ${crossLibraries})
  set(ZUNTCONV_EMULATOR_PRELOAD "--preload " CACHE STRING "How the emulator preloads a library into the program")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${ZUNTCONV_CROSS_QEMU} -L /usr/${ZUNTCONV_CROSS_TRIPLE}
      -E LD_LIBRARY_PATH=${crossLibraries})
  set(ZUNTCONV_EMULATOR_PRELOAD "-E LD_PRELOAD=" CACHE STRING "How the emulator preloads a library into the program")
endif()
