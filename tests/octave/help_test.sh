#!/usr/bin/env bash
# `help vistrel` and `help @vistrel/serialize` in Octave show the user's help
# text and nothing of how the Octave callers work inside; the assembled Octave
# callers begin with the very help text of MATLAB's help files.
#   help_test.sh CLASS_PARENT_DIR SOURCE_DIR
set -euo pipefail
classes="$(realpath "$1")"
source_dir="$(realpath "$2")"
for name in vistrel serialize; do
    matlab="$source_dir/matlab/@vistrel/$name.m"
    octave="$classes/@vistrel/$name.m"
    if ! head -c "$(stat -c %s "$matlab")" "$octave" | cmp -s - "$matlab"; then
        echo "$octave does not begin with the help text of matlab/@vistrel/$name.m"
        exit 1
    fi
done
cd "$(mktemp -d)"
trap 'rm -rf "$PWD"' EXIT
check() {
    local topic="$1" first="$2"
    local out
    out="$(octave --no-gui --norc --quiet --eval "addpath('$classes'); help $topic" 2>&1)" || true
    grep -qF "$first" <<<"$out" || { echo "help $topic lacks: $first"; echo "$out"; exit 1; }
    shift 2
    local want
    for want in "$@"; do
        grep -qF -- "$want" <<<"$out" || { echo "help $topic lacks: $want"; exit 1; }
    done
    # Nothing meant for the project's developers.
    if grep -qiE 'compiled|loader\(|saver\(|private/' <<<"$out"; then
        echo "help $topic shows the callers' workings:"
        echo "$out"
        exit 1
    fi
}
check vistrel "VISTREL  A polygonal 3D model" "m = vistrel(filename)" "facetidx" "-1 marks a corner" "-1e9" \
    "Error reading file" "Example:"
check @vistrel/serialize "SERIALIZE  Write a vistrel model" "serialize(m, filename)" "Cannot find layer member" \
    "Example:"
echo "help text shown"
