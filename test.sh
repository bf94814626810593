#!/usr/bin/env bash
# Builds the project and runs every test: once with warnings as errors, once
# more under AddressSanitizer and UndefinedBehaviorSanitizer, the tests that
# run the worker's threads under ThreadSanitizer, and each fuzzer for a
# bounded time.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

jobs=$(nproc)

echo "== build and test (warnings are errors)"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== ThreadSanitizer: the worker's main, watch and conversion threads"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target OvraConvExe worker_process_tests parent_fault_tests hostile_setup_tests
ctest --preset tsan -j "$jobs"

echo "== fuzzers"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz
