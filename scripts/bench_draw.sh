#!/usr/bin/env bash
# Times a drawing of 100,000 faces written to a PNG by the class's plot,
# with the toolkit the demo uses: median and range of the repetitions.
# Usage: scripts/bench_draw.sh [REPETITIONS]   (default 5)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${OCTAVE_PACKAGES[@]}" "${DRAW_PACKAGES[@]}"
configure_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" -j "$JOBS" --target octave_loader octave_saver >/dev/null

export VISTREL_CLASSES="$ROOT/build/octave" VISTREL_REPS="${1:-5}"
octave_drawing "$ROOT/scripts/bench_draw.m" | python3 -c '
import statistics, sys
rows = [line.split() for line in sys.stdin if line.strip()]
plot = [float(r[2]) for r in rows]
total = [float(r[3]) for r in rows]
print(f"drawing of {rows[0][0]} faces to PNG ({rows[0][1]} toolkit, {len(rows)} repetitions): "
      f"median {statistics.median(total):.2f} s (plot {statistics.median(plot):.2f} s), "
      f"range {min(total):.2f} to {max(total):.2f} s")
'
