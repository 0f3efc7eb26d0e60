#!/usr/bin/env bash
# Builds the Octave package archive that `pkg install` takes:
#   scripts/package.sh [OUT.tar.gz]   (default: build/vistrel-VERSION.tar.gz)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

version="$(sed -n 's/^Version: //p' "$ROOT/octave/package/DESCRIPTION")"
out="$(realpath -m "${1:-$ROOT/build/vistrel-$version.tar.gz}")"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
pkg="$stage/vistrel"
mkdir -p "$pkg/src" "$pkg/inst/@vistrel"
cp "$ROOT/octave/package/DESCRIPTION" "$pkg/"
cp "$ROOT/LICENSE" "$pkg/COPYING"
cp "$ROOT/octave/package/Makefile" "$ROOT/sources.mk" "$pkg/src/"
# Every source the lists name, and the headers beside them.
for f in $(grep -o '[A-Za-z0-9_/.-]*\.cpp' "$ROOT/sources.mk"); do
    cp "$ROOT/$f" "$pkg/src/"
done
cp "$ROOT"/src/*.h "$ROOT"/mex/*.h "$pkg/src/"
# Octave's vistrel.m and serialize.m replace MATLAB's help files, after
# their help text.
cp "$ROOT"/matlab/@vistrel/*.m "$pkg/inst/@vistrel/"
for f in "$ROOT"/octave/@vistrel/*.m; do
    name="$(basename "$f")"
    if [ -f "$ROOT/matlab/@vistrel/$name" ]; then
        { cat "$ROOT/matlab/@vistrel/$name"; echo; cat "$f"; } >"$pkg/inst/@vistrel/$name"
    else
        cp "$f" "$pkg/inst/@vistrel/"
    fi
done
mkdir -p "$(dirname "$out")"
tar -C "$stage" -czf "$out" vistrel
echo "$out"
