# What the two Windows cross builds (32-bit i686 and 64-bit x86_64, MinGW-w64
# on Debian, run under Wine) share; each toolchain file sets its target and
# includes this one:
#
#   OVRA_MINGW_PROCESSOR      i686 or x86_64
#   OVRA_MINGW_PREFIX_NAME    the variable that names the libraries' prefix
#                             (OVRA_WIN32_PREFIX or OVRA_WIN64_PREFIX)
#   OVRA_MINGW_PREFIX_DEFAULT that prefix when nothing names it
#
# The libraries come from the prefix, built by scripts/windows-deps.sh;
# everything else is MinGW-w64's own sysroot. The prefix is a cache entry of
# that name, else the environment variable of that name, else the default.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${OVRA_MINGW_PROCESSOR})

set(OVRA_MINGW_TRIPLE ${OVRA_MINGW_PROCESSOR}-w64-mingw32)
set(OVRA_MINGW_SYSROOT /usr/${OVRA_MINGW_TRIPLE})

if(NOT ${OVRA_MINGW_PREFIX_NAME})
  if(NOT "$ENV{${OVRA_MINGW_PREFIX_NAME}}" STREQUAL "")
    set(${OVRA_MINGW_PREFIX_NAME} "$ENV{${OVRA_MINGW_PREFIX_NAME}}")
  else()
    set(${OVRA_MINGW_PREFIX_NAME} ${OVRA_MINGW_PREFIX_DEFAULT})
  endif()
endif()
set(${OVRA_MINGW_PREFIX_NAME} "${${OVRA_MINGW_PREFIX_NAME}}" CACHE PATH
    "Prefix that holds the libraries of the Windows build")
set(OVRA_MINGW_PREFIX "${${OVRA_MINGW_PREFIX_NAME}}")
# try_compile projects read the toolchain file again; they get the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ${OVRA_MINGW_PREFIX_NAME})

# The -posix compilers: their libstdc++ has std::thread and std::mutex (on
# winpthreads); the -win32 ones do not.
set(CMAKE_C_COMPILER ${OVRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OVRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OVRA_MINGW_TRIPLE}-windres)

# Libraries, headers and packages only from the sysroot and the prefix, never
# from the build machine; programs (code generators, git) from the build
# machine.
set(CMAKE_FIND_ROOT_PATH ${OVRA_MINGW_SYSROOT} ${OVRA_MINGW_PREFIX})
set(CMAKE_PREFIX_PATH ${OVRA_MINGW_PREFIX} ${OVRA_MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (used by some find modules) must not see the build machine's .pc
# files either.
set(ENV{PKG_CONFIG_LIBDIR} "${OVRA_MINGW_PREFIX}/lib/pkgconfig:${OVRA_MINGW_SYSROOT}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# Static programs: with the runtime DLLs of GCC (libstdc++, libgcc,
# winpthread) linked in, an .exe runs under Wine and on Windows as it is.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The sysroot holds zlib both as libz.a and as the import library of
# zlib1.dll; take the static one.
set(ZLIB_USE_STATIC_LIBS ON)

# The prefix's config packages (TIFF's carries its zlib dependency, Xerces-C's
# and GoogleTest's their usage requirements) win over CMake's find modules.
# A package without one (PNG, ZLIB, Threads) still goes to its find module.
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG ON)

# Tests and try_run run through Wine, in the Wine prefix of the program's
# width (scripts/wine-run.sh reads it off the program).
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)

# gtest_discover_tests lists the tests when ctest starts (under the wineserver
# that scripts/wine-session.sh keeps), not at build time.
if(NOT CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
