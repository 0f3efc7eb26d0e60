#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in build-fuzz/ and runs every target for SECONDS (default an
# hour each), all at once, as many at a time as there are cores. Reports
# executions, coverage and findings per target; exits 1 on any finding.
#   scripts/fuzz.sh [SECONDS]
# Corpora grow in RUN/corpus/<target>, logs go to RUN/fuzz-logs/<target>.log
# and findings to RUN/findings/<target>/, where RUN is $FUZZ_RUN_DIR (default
# the build folder, $FUZZ_BUILD_DIR, default build-fuzz/): runs with folders
# of their own do not disturb each other.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

SECONDS_EACH="${1:-3600}"
# $FUZZ_TARGETS (names separated by blanks) runs only those; $FUZZ_TIMEOUT
# (seconds, default 5) is the time an input may take before it counts as a
# hang.
read -r -a TARGETS <<<"${FUZZ_TARGETS:-3ds dxf obj gltf stl ply off unserialize choose_reader loader saver writers save_pairs}"
OUT="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
RUN="${FUZZ_RUN_DIR:-$OUT}"

ensure_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev assimp-testmodels openscad-testing-data

configure_build "$OUT" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVISTREL_FUZZ=ON \
    -DVISTREL_WERROR="${VISTREL_WERROR:-OFF}" \
    -DVISTREL_TESTS=OFF
cmake --build "$OUT" -j "$JOBS" >/dev/null

# Seeds: made from the fixtures, the writers and the examples; Debian's test
# models join them at run time (never kept in the repository). The loader
# and reader-choice targets take a first byte that picks the file name.
rm -rf "$RUN/seeds" "$RUN/seeds-debian"
mkdir -p "$RUN"
"$OUT/bin/make_seeds" "$RUN/seeds" "$ROOT/examples" >/dev/null
models=/usr/share/assimp/models
mkdir -p "$RUN/seeds-debian"/{3ds,dxf,obj,gltf,stl,ply,off,loader,choose_reader,unserialize,saver,writers,save_pairs}
add_debian() { # FORMAT LOADER_BYTE CHOOSE_BYTE FILE...
    local fmt="$1" lb="$2" cb="$3" f n
    shift 3
    for f in "$@"; do
        [ -f "$f" ] || continue
        n="$(basename "$f")"
        cp "$f" "$RUN/seeds-debian/$fmt/$n"
        { printf "\\x$lb"; cat "$f"; } >"$RUN/seeds-debian/loader/$fmt-$n"
        { printf "\\x$cb"; cat "$f"; } >"$RUN/seeds-debian/choose_reader/$fmt-$n"
    done
}
shopt -s nullglob nocaseglob
add_debian 3ds 00 00 "$models"/3DS/*.3ds
add_debian dxf 01 02 "$models"/DXF/*.dxf
add_debian obj 03 07 "$models"/OBJ/*.obj
# glTF by content: the loader's ".bin", the reader choice's "m".
add_debian gltf 03 07 "$models"/glTF2/*/*.gltf "$models"/glTF2/*/*.glb "$models"/glTF2/*/*/*.gltf
add_debian stl 06 11 "$models"/STL/*.stl /usr/share/openscad/testdata/stl/*.stl
add_debian ply 07 12 "$models"/PLY/*.ply
add_debian off 08 13 "$models"/OFF/*.off
shopt -u nullglob nocaseglob

mkdir -p "$RUN/fuzz-logs" "$RUN/findings"
run_target() {
    local t="$1"
    mkdir -p "$RUN/corpus/$t" "$RUN/findings/$t"
    # Paths are absolute: the reader-choice target works in its own folder.
    # A 64 KB DXF may place 4 entities per byte through its blocks (0.07 s in a
    # plain build, up to a second and a half under the sanitizers, and the
    # reader-choice and loader targets read it twice): the timeout is for
    # hangs, with room for that. $FUZZ_TIMEOUT gives more on a machine whose
    # cores are shared (long runs beside builds starve a target for seconds).
    "$OUT/bin/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout="${FUZZ_TIMEOUT:-5}" -rss_limit_mb=2048 \
        -malloc_limit_mb=1024 \
        -max_len=65536 -print_final_stats=1 -dict="$ROOT/fuzz/vistrel.dict" \
        -artifact_prefix="$RUN/findings/$t/" "$RUN/corpus/$t" "$RUN/seeds/$t" "$RUN/seeds-debian/$t" \
        >"$RUN/fuzz-logs/$t.log" 2>&1 || true
}

echo "== fuzzing ${#TARGETS[@]} targets for ${SECONDS_EACH}s each, $JOBS at a time"
running=0
for t in "${TARGETS[@]}"; do
    rm -f "$RUN/findings/$t"/* 2>/dev/null || true
    run_target "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

status=0
printf '%-14s %12s %8s %8s %8s %8s %8s %8s  %s\n' target executions exec/s cov ft corpus slowest rss_mb findings
for t in "${TARGETS[@]}"; do
    log="$RUN/fuzz-logs/$t.log"
    stat() { awk -v k="stat::$1:" '$1 == k {v = $2} END {print v}' "$log"; }
    execs="$(stat number_of_executed_units)"
    rate="$(stat average_exec_per_sec)"
    slowest="$(stat slowest_unit_time_sec)"
    rss="$(stat peak_rss_mb)"
    last="$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)"
    cov="$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")"
    ft="$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")"
    corp="$(sed -n 's/.*corp: \([0-9]*\).*/\1/p' <<<"$last")"
    findings="$(find "$RUN/findings/$t" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
        -o -name 'oom-*' \) | wc -l)"
    printf '%-14s %12s %8s %8s %8s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
        "${corp:-?}" "${slowest:-?}s" "${rss:-?}" "$findings"
    if [ "$findings" -ne 0 ] || [ -z "$execs" ]; then
        status=1
        grep -m3 -E 'ERROR|fuzz check failed|mexhost:|runtime error' "$log" | sed "s/^/  $t: /" || true
        find "$RUN/findings/$t" -type f | sed "s/^/  $t: /"
    fi
done
exit "$status"
