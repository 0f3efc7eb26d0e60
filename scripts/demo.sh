#!/usr/bin/env bash
# The main job: builds, then loads a model and shows it.
# Usage: scripts/demo.sh [MODEL]   (default: examples/vase.3ds, made by tools/make_examples)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}"
configure_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" -j "$JOBS" >/dev/null

model="${1:-$ROOT/examples/vase.3ds}"
"$ROOT/build/bin/vistrel" info "$model"
