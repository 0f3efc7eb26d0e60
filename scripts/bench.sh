#!/usr/bin/env bash
# Builds the benchmarks and prints one table: our readers and plug-ins
# against assimp, lib3ds and the floor, on files the benchmark generates;
# first the time of a drawing of 100,000 faces (scripts/bench_draw.sh).
# Usage: scripts/bench.sh [--sizes 1,10,100] [--kinds 3ds,3ds_many,dxf_1_layer,dxf_2000_layers,vsl]
#                         [--repetitions 5] [--no-peak]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev libassimp-dev lib3ds-dev python3
configure_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_BENCH=ON
cmake --build "$ROOT/build" -j "$JOBS" --target bench_readers vistrel_mex serialize_mex >/dev/null

# The class's drawing: 100,000 faces to a PNG, as the demo draws.
bash "$ROOT/scripts/bench_draw.sh"

exec python3 "$ROOT/bench/table.py" --bin "$ROOT/build/bin/bench_readers" --data "$ROOT/build/bench-data" "$@"
