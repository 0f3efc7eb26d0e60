#!/usr/bin/env bash
# Builds the benchmarks and prints the tables: our readers and plug-ins
# against assimp, lib3ds, tinyobjloader and the floors, on files the
# benchmark generates. First the time of a drawing of 100,000 faces
# (scripts/bench_draw.sh), then the cost report of the hostile DXF forms
# (bench_readers --costs). bench/table.py runs bench_readers once per
# benchmark (--benchmark_filter), each in a fresh process pinned to one core,
# repetitions interleaved; our import once more on all cores (--all-cpus, one
# thread each unless --all-threads says), with its scaling from one thread to
# all.
# Usage: scripts/bench.sh [--sizes 10,100] [--ours-only-sizes 1000] [--kinds 3ds,3ds_many,dxf_1_layer,dxf_2000_layers,dxf_many_layers,vsl,
#                         stl,stl_text,ply,ply_ascii,obj,off,glb]
#                         [--repetitions 5] [--cpu N] [--all-cpus 0-3] [--all-threads N] [--scaling 1,2,4]
#                         [--no-peak]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev libassimp-dev lib3ds-dev libtinyobjloader-dev python3 util-linux
configure_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_BENCH=ON
cmake --build "$ROOT/build" -j "$JOBS" --target bench_readers vistrel_mex serialize_mex >/dev/null

# The class's drawing: 100,000 faces to a PNG, as the demo draws.
bash "$ROOT/scripts/bench_draw.sh"

# The cost report: the regression table's hostile DXF forms, their read time
# and work against the table's bound (fails when one is over it).
"$ROOT/build/bin/bench_readers" --costs --data "$ROOT/build/bench-data"

exec python3 "$ROOT/bench/table.py" --bin "$ROOT/build/bin/bench_readers" --data "$ROOT/build/bench-data" "$@"
