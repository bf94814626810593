# Cross build for 32-bit Windows (i686) with MinGW-w64 on Debian, run under
# Wine. The libraries come from one prefix built by scripts/win32-deps.sh;
# everything else is MinGW-w64's own sysroot.
#
#   cmake -S . -B build-win32 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
#
# The prefix is OVRA_WIN32_PREFIX (a cache entry, else the environment
# variable of that name, else /opt/ovraconv-win32).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(OVRA_WIN32_TRIPLE i686-w64-mingw32)
set(OVRA_WIN32_SYSROOT /usr/${OVRA_WIN32_TRIPLE})

if(NOT OVRA_WIN32_PREFIX)
  if(NOT "$ENV{OVRA_WIN32_PREFIX}" STREQUAL "")
    set(OVRA_WIN32_PREFIX "$ENV{OVRA_WIN32_PREFIX}")
  else()
    set(OVRA_WIN32_PREFIX /opt/ovraconv-win32)
  endif()
endif()
set(OVRA_WIN32_PREFIX "${OVRA_WIN32_PREFIX}" CACHE PATH
    "Prefix that holds the libraries of the Windows build")
# try_compile projects read this file again; they get the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OVRA_WIN32_PREFIX)

# The -posix compilers: their libstdc++ has std::thread and std::mutex (on
# winpthreads); the -win32 ones do not.
set(CMAKE_C_COMPILER ${OVRA_WIN32_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OVRA_WIN32_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OVRA_WIN32_TRIPLE}-windres)

# Libraries, headers and packages only from the sysroot and the prefix, never
# from the build machine; programs (code generators, git) from the build
# machine.
set(CMAKE_FIND_ROOT_PATH ${OVRA_WIN32_SYSROOT} ${OVRA_WIN32_PREFIX})
set(CMAKE_PREFIX_PATH ${OVRA_WIN32_PREFIX} ${OVRA_WIN32_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (used by some find modules) must not see the build machine's .pc
# files either.
set(ENV{PKG_CONFIG_LIBDIR} "${OVRA_WIN32_PREFIX}/lib/pkgconfig:${OVRA_WIN32_SYSROOT}/lib/pkgconfig")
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

# Tests and try_run run through Wine.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)

# gtest_discover_tests lists the tests when ctest starts (under the wineserver
# that scripts/wine-session.sh keeps), not at build time.
if(NOT CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
