#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the same
# suites under AddressSanitizer and UndefinedBehaviorSanitizer, and the reads
# on several threads under ThreadSanitizer.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}"
# The plug-in tests run under memcheck and over the Debian test models
# (assimp's, and openscad's STL files for the STL reader).
ensure_packages valgrind assimp-testmodels openscad-testing-data "${OCTAVE_PACKAGES[@]}"
# The DXF importer is checked against ezdxf on drawings it writes.
ensure_packages python3-ezdxf
# The plug-ins for other platforms: 32-bit Linux through multilib, 32- and
# 64-bit Windows through MinGW-w64, run under 32-bit Wine (from the i386
# architecture) and 64-bit Wine.
ensure_foreign_architecture i386
ensure_packages g++-multilib g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32 wine64
# The benchmarks are built and smoke-run (never timed) so that they keep working.
ensure_packages libbenchmark-dev libassimp-dev lib3ds-dev libtinyobjloader-dev
# The build matrix compiles with clang too; the release archive is zipped.
ensure_packages clang make zip unzip

configure_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_CROSS=ON -DVISTREL_WERROR=ON -DVISTREL_TESTS=ON \
    -DVISTREL_CLI=ON
cmake --build "$ROOT/build" -j "$JOBS"
# The cross builds are made and tested once, in build/.
configure_build "$ROOT/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVISTREL_SANITIZE=ON -DVISTREL_CROSS=OFF \
    -DVISTREL_WERROR=ON -DVISTREL_TESTS=ON -DVISTREL_CLI=ON
cmake --build "$ROOT/build-sanitize" -j "$JOBS"
# The reads on several threads under ThreadSanitizer, which goes alone.
configure_build "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DVISTREL_TSAN=ON -DVISTREL_CROSS=OFF \
    -DVISTREL_WERROR=ON -DVISTREL_TESTS=ON -DVISTREL_CLI=OFF -DVISTREL_BENCH=OFF
cmake --build "$ROOT/build-tsan" -j "$JOBS" --target test_parallel test_model

echo "== the library and plug-ins with GCC and clang, Ninja and Unix Makefiles, each build type"
bash "$ROOT/scripts/build_matrix.sh"

echo "== tests"
ctest --test-dir "$ROOT/build" -j "$JOBS" --output-on-failure
# The tests' allocation hook (tests/support/failing_alloc.h) defines malloc in
# the program, which memcheck would replace unless told not to.
MEMCHECK=(valgrind -q --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible --soname-synonyms=somalloc=nouserintercepts)
echo "== plug-in and memory tests under valgrind memcheck"
for suite in test_loader test_saver test_export test_memory; do
    "${MEMCHECK[@]}" "$ROOT/build/bin/$suite" --gtest_brief=1
done
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$ROOT/build-sanitize" -j "$JOBS" --output-on-failure
echo "== reads on several threads under ThreadSanitizer"
for suite in test_parallel test_model; do
    TSAN_OPTIONS=halt_on_error=1 "$ROOT/build-tsan/bin/$suite" --gtest_brief=1
done
echo "== fuzz targets, a short smoke run each (scripts/fuzz.sh runs them long)"
VISTREL_WERROR=ON FUZZ_RUN_DIR="$ROOT/build-fuzz/smoke" bash "$ROOT/scripts/fuzz.sh" 30
echo "== the plug-in targets' seeds and smoke corpora replayed under valgrind memcheck"
for target in loader saver; do
    "${MEMCHECK[@]}" "$ROOT/build/bin/replay_$target" "$ROOT/build-fuzz/smoke/seeds/$target" \
        "$ROOT/build-fuzz/smoke/corpus/$target"
done
