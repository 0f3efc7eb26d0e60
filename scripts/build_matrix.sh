#!/usr/bin/env bash
# Configures and builds the library and the plug-ins (target `products`) with
# GCC and clang, under Ninja and Unix Makefiles, as Release, RelWithDebInfo
# and Debug, warnings as errors, with none of the optional parts' packages in
# sight; several builds at a time.
#   scripts/build_matrix.sh [DIR]   (default build-matrix/)
# One Unix Makefiles build also makes the 32-bit save plug-ins, which only
# Ninja used to build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
out="$(realpath -m "${1:-$ROOT/build-matrix}")"
mkdir -p "$out"

configs=()
for compiler in g++ clang++; do
    for generator in Ninja "Unix Makefiles"; do
        for type in Release RelWithDebInfo Debug; do
            configs+=("$compiler|$generator|$type")
        done
    done
done

# The optional parts left at AUTO with their packages hidden, as on a
# machine that has none of them: the library and plug-ins must not need them.
without_optional=()
for package in GTest CLI11 nlohmann_json benchmark assimp; do
    without_optional+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done

build_one() {
    local compiler generator type
    IFS='|' read -r compiler generator type <<<"$1"
    local name
    case "$compiler" in g++) name=gcc ;; *) name="${compiler%++}" ;; esac
    name="$name-${generator// /-}-$type"
    local dir="$out/$name" cross=OFF
    local without_optional
    read -r -a without_optional <<<"$WITHOUT_OPTIONAL"
    [ "$compiler|$generator|$type" = "g++|Unix Makefiles|Release" ] && cross=AUTO
    if cmake -S "$ROOT" -B "$dir" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE="$type" \
        -DVISTREL_WERROR=ON -DVISTREL_CROSS="$cross" "${without_optional[@]}" \
        >"$dir.log" 2>&1 && cmake --build "$dir" --target products -j 3 >>"$dir.log" 2>&1; then
        echo "ok   $name"
    else
        echo "FAIL $name (log: $dir.log)"
        tail -n 30 "$dir.log"
        return 1
    fi
}
export -f build_one
export ROOT out
# Arrays cannot be exported: the child shells get the list as one string.
export WITHOUT_OPTIONAL="${without_optional[*]}"

# Four builds at a time, three compile jobs each.
printf '%s\n' "${configs[@]}" | xargs -P 4 -I{} bash -c 'build_one "$1"' _ {}
