#!/usr/bin/env bash
# The bundled examples are exactly what the generator writes.
set -euo pipefail
make_examples="$1"
examples="$2"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$make_examples" "$out" >/dev/null
for f in "$out"/*; do
    cmp "$f" "$examples/$(basename "$f")"
done
echo "examples up to date"
