# SPDX-License-Identifier: MIT
# The Windows build of zuntconv.exe.

# A self-contained zuntconv.exe: the C++ runtime, libgcc and the threads
# library linked in, no DLL beyond Windows' own.
target_link_options(zuntconv PRIVATE -static)

install(TARGETS zuntconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md examples/ZUNTHIST.PRN DESTINATION ${CMAKE_INSTALL_DOCDIR})
