#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the same
# suites under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}"
# The plug-in tests run under memcheck and over the Debian test models.
ensure_packages valgrind assimp-testmodels

configure_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" -j "$JOBS"
configure_build "$ROOT/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVISTREL_SANITIZE=ON
cmake --build "$ROOT/build-sanitize" -j "$JOBS"

echo "== tests"
ctest --test-dir "$ROOT/build" -j "$JOBS" --output-on-failure
echo "== plug-in tests under valgrind memcheck"
for suite in test_loader test_saver; do
    valgrind -q --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible "$ROOT/build/bin/$suite" --gtest_brief=1
done
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$ROOT/build-sanitize" -j "$JOBS" --output-on-failure
echo "== fuzz targets, a short smoke run each (scripts/fuzz.sh runs them long)"
FUZZ_RUN_DIR="$ROOT/build-fuzz/smoke" bash "$ROOT/scripts/fuzz.sh" 30
echo "== the plug-in targets' seeds and smoke corpora replayed under valgrind memcheck"
for target in loader saver; do
    valgrind -q --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible "$ROOT/build/bin/replay_$target" \
        "$ROOT/build-fuzz/smoke/seeds/$target" "$ROOT/build-fuzz/smoke/corpus/$target"
done
