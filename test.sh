#!/usr/bin/env bash
# Builds the project and runs every test: once with warnings as errors, once
# more under AddressSanitizer and UndefinedBehaviorSanitizer, the tests that
# run the worker's threads under ThreadSanitizer, each fuzzer for a
# bounded time, and last the 32-bit Windows build with its tests under Wine
# and the comparison of its job driver's head data with the Linux one's.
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
cmake --preset ci -DOVRA_WIN32_BUILD_DIR= >/dev/null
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

# The 32-bit Windows build: cross-built with MinGW-w64 from Debian's
# packages, its tests run under Wine with one wineserver for the whole run.
# OVRA_SKIP_WINDOWS=1 leaves it out of a quick local run.
if [ "${OVRA_SKIP_WINDOWS:-0}" != 1 ]; then
  step "32-bit Windows: cross build, tests under Wine"
  scripts/win32-deps.sh
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j "$jobs"
  # The win32 test preset runs a failed test once more: now and then a
  # Windows test program under Wine dies as it exits, after every one of its
  # tests has passed. A test that fails twice fails the run.
  scripts/wine-session.sh ctest --preset win32 -j "$jobs"

  step "the Windows driver under Wine writes the same heads.bin as the Linux one"
  cmake --preset ci -DOVRA_WIN32_BUILD_DIR="$PWD/build-win32" >/dev/null
  ctest --preset ci -R '^WindowsDriver\.'
fi
