# SPDX-License-Identifier: MIT
# The usual hardening of a Linux program, on by default so that any build
# has it: a strong stack protector, FORTIFY, full RELRO with immediate
# binding, a position-independent executable, and stack clash and
# control-flow protection.
#
# A builder's own flags win: each flag is added only when CXXFLAGS/LDFLAGS
# (CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS) say nothing about it already, so
# a distribution that passes its own hardening gets exactly its own.
option(ZUNTCONV_HARDENING "Build with stack protector, FORTIFY, RELRO, BIND_NOW and PIE" ON)
if(NOT ZUNTCONV_HARDENING)
  return()
endif()

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT CMAKE_CXX_FLAGS MATCHES "-f(no-)?stack-protector")
  add_compile_options(-fstack-protector-strong)
endif()

# Also what Debian's hardening=+all adds on top, where the compiler has it.
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(REGEX REPLACE "^-f" "" name "${flag}")
  if(NOT CMAKE_CXX_FLAGS MATCHES "-f(no-)?${name}")
    string(MAKE_C_IDENTIFIER "ZUNTCONV_HAS${flag}" has)
    check_cxx_compiler_flag(${flag} ${has})
    if(${has})
      add_compile_options(${flag})
    endif()
  endif()
endforeach()

# FORTIFY works only with optimisation (glibc warns without it): with the
# optimising build types, or whenever the flags optimise anyway.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  set(fortify -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  if(CMAKE_CXX_FLAGS MATCHES "(^| )-O([1-3sz]|fast)?( |$)")
    add_compile_options(${fortify})
  else()
    add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${fortify}>")
  endif()
endif()

if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "-z,?(no)?relro")
  add_link_options(-Wl,-z,relro)
endif()
if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "-z,?(now|lazy)")
  add_link_options(-Wl,-z,now)
endif()
