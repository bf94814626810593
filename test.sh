#!/usr/bin/env bash
# Builds the project and runs every test: once with warnings as errors, once
# more under AddressSanitizer and UndefinedBehaviorSanitizer, the tests that
# run the worker's threads under ThreadSanitizer, each fuzzer for a bounded
# time, and last the Windows builds, cross-built with MinGW-w64, as far as
# this machine runs them (scripts/check-32bit.sh): where it runs 32-bit
# programs, the 32-bit and the 64-bit build with their tests under Wine, and
# each driver with the other width's worker; where it does not, the 64-bit
# build with its tests under wine64, and of the 32-bit one the worker, the
# driver and the parent library compiled. Every Windows driver whose tests
# ran writes the same heads.bin as the Linux one.
#
# OVRA_SKIP_WINDOWS=1 leaves the Windows builds out of a quick local run;
# OVRA_ASSUME_NO_32BIT=1 runs them as on a machine without 32-bit programs.
set -euo pipefail
cd "$(dirname "$0")"

# Each step says how long it took, so a slow one shows in the log.
step_started=$SECONDS
step() {
  echo "== (previous step: $((SECONDS - step_started)) s)"
  step_started=$SECONDS
  echo "== $1"
}
trap 'echo "== (last step: $((SECONDS - step_started)) s; all: ${SECONDS} s)"' EXIT

echo "== packages"
scripts/deps.sh

jobs=$(nproc)

step "build and test (warnings are errors)"
# The comparison with the Windows driver runs after the Windows build, below.
cmake --preset ci -DOVRA_WIN32_BUILD_DIR= -DOVRA_WIN64_BUILD_DIR= >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

step "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

step "ThreadSanitizer: the worker's main, watch and conversion threads; the job core's threads"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target OvraConvExe worker_process_tests parent_fault_tests hostile_setup_tests \
  page_job_tests
ctest --preset tsan -j "$jobs"

step "fuzzers"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz

fail() {
  echo "== FAILED: $*" >&2
  exit 1
}

# windows_tests WIDTH: its build, and its tests under Wine with one
# wineserver for the run.
windows_tests() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  scripts/wine-session.sh --arch "$1" ctest --preset "$1" -j "$jobs"
}

if [ "${OVRA_SKIP_WINDOWS:-0}" != 1 ]; then
  step "Windows: what this machine runs"
  if why32="$(scripts/check-32bit.sh)"; then runs32=1; else runs32=0; fi
  echo "== $why32"
  compare=(-DOVRA_WIN32_BUILD_DIR= -DOVRA_WIN64_BUILD_DIR="$PWD/build-win64")
  if [ "$runs32" -eq 1 ]; then
    step "32-bit Windows: libraries, cross build, tests under Wine"
    scripts/windows-deps.sh win32
    windows_tests win32
    compare[0]=-DOVRA_WIN32_BUILD_DIR="$PWD/build-win32"
  else
    echo "== the 32-bit Windows tests were not run on this machine: ${why32#32-bit programs: }"
    step "32-bit Windows: compiled only (the worker, the driver, the parent library)"
    scripts/windows-deps.sh win32 --programs-only
    cmake --preset win32-programs >/dev/null
    cmake --build --preset win32-programs -j "$jobs"
  fi

  step "64-bit Windows: libraries, cross build, tests under wine64"
  if ! scripts/windows-deps.sh win64; then
    [ "$runs32" -eq 1 ] ||
      fail "no Windows tests can run on this machine: it runs no 32-bit programs, and the 64-bit set-up failed (see above)"
    fail "the 64-bit Windows set-up failed (see above)"
  fi
  windows_tests win64

  step "the Windows drivers under Wine write the same heads.bin as the Linux one"
  cmake --preset ci "${compare[@]}" >/dev/null
  ctest --preset ci -R '^WindowsDriver\.' -j "$jobs"
fi
