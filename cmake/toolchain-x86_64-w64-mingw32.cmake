# Cross build for 64-bit Windows (x86_64) with MinGW-w64 on Debian, run under
# wine64; its libraries in OVRA_WIN64_PREFIX (/opt/ovraconv-win64).
#
#   cmake -S . -B build-win64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake

set(OVRA_MINGW_PROCESSOR x86_64)
set(OVRA_MINGW_PREFIX_NAME OVRA_WIN64_PREFIX)
set(OVRA_MINGW_PREFIX_DEFAULT /opt/ovraconv-win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
