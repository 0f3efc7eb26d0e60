#!/usr/bin/env bash
# The main job: loads a model into a vistrel object in GNU Octave, shows its
# summary and writes its drawing as a PNG (with the qt toolkit, under
# xvfb-run when there is no display; with gnuplot where neither works).
# Usage: scripts/demo.sh [MODEL] [PNG]
#   MODEL  a model file: 3DS, DXF, STL, OBJ, PLY, OFF, glTF or .vsl (default:
#          examples/vase.3ds, made by
#          tools/make_examples)
#   PNG    where the drawing goes (default: build/demo.png)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${OCTAVE_PACKAGES[@]}" "${DRAW_PACKAGES[@]}"
configure_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# What a user of the class needs, the Octave class folder with its three
# plug-ins and the command-line tool: tests, benchmarks and cross builds wait
# for test.sh.
cmake --build "$ROOT/build" -j "$JOBS" --target octave_loader octave_saver octave_exporter vistrel_cli >/dev/null

export VISTREL_MODEL="$(realpath "${1:-$ROOT/examples/vase.3ds}")"
export VISTREL_PNG="$(realpath -m "${2:-$ROOT/build/demo.png}")"
export VISTREL_CLASSES="$ROOT/build/octave"
octave_drawing "$ROOT/scripts/demo.m"
