#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the same
# suites under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}"
# Real DXF and 3DS files for the importers' tests.
ensure_packages assimp-testmodels

configure_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" -j "$JOBS"
configure_build "$ROOT/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVISTREL_SANITIZE=ON
cmake --build "$ROOT/build-sanitize" -j "$JOBS"

echo "== tests"
ctest --test-dir "$ROOT/build" -j "$JOBS" --output-on-failure
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$ROOT/build-sanitize" -j "$JOBS" --output-on-failure
