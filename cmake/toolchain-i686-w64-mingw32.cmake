# Cross build for 32-bit Windows (i686) with MinGW-w64 on Debian, run under
# Wine; its libraries in OVRA_WIN32_PREFIX (/opt/ovraconv-win32).
#
#   cmake -S . -B build-win32 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake

set(OVRA_MINGW_PROCESSOR i686)
set(OVRA_MINGW_PREFIX_NAME OVRA_WIN32_PREFIX)
set(OVRA_MINGW_PREFIX_DEFAULT /opt/ovraconv-win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
