#!/usr/bin/env bash
# Builds everything and runs every test: the Release build (unit tests, the
# VST3 bundle in a host, the standalone window), then the unit tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded tests
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
# The page tests' npm packages, as locked.
npm ci --no-audit --no-fund --loglevel=error
. scripts/env.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$ORVO_JOBS"
ctest --test-dir build/release --output-on-failure -j "$ORVO_JOBS"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_SANITIZE=ON -DORVO_BENCHMARKS=OFF
cmake --build build/sanitize --target orvo_tests orvo_link_tests -j "$ORVO_JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize --output-on-failure -j "$ORVO_JOBS" -E '^(host|standalone|page|licenses)\.|_NOT_BUILT'

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_TSAN=ON -DORVO_BENCHMARKS=OFF
cmake --build build/tsan --target orvo_tests orvo_link_tests -j "$ORVO_JOBS"
TSAN_SUITES="$(grep -v '^#' tests/tsan_suites.txt | paste -sd '|')"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/support/tsan.supp" \
    ctest --test-dir build/tsan --output-on-failure -j "$ORVO_JOBS" -R "^($TSAN_SUITES)"
