# Shared by the scripts: installing Debian packages and building.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages that are missing, running apt-get update once.
APT_UPDATED=0
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    if [ "$APT_UPDATED" -eq 0 ]; then
        as_root apt-get update -q >/dev/null
        APT_UPDATED=1
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# Adds a foreign package architecture unless it is there, then refreshes the
# package lists so that its packages can be installed.
ensure_foreign_architecture() {
    dpkg --print-foreign-architectures | grep -qx "$1" && return 0
    echo "Adding the $1 package architecture"
    as_root dpkg --add-architecture "$1"
    as_root apt-get update -q >/dev/null
    APT_UPDATED=1
}

# libassimp-dev: the writers' tests read every written file back with assimp.
# libjsmn-dev: the glTF reader's JSON parser (a header).
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libfast-float-dev libjsmn-dev libgtest-dev libgmock-dev nlohmann-json3-dev libcli11-dev libassimp-dev)

# Octave with its MEX header (and make, which pkg install runs), and what its
# gnuplot toolkit needs to draw PNGs without a display.
OCTAVE_PACKAGES=(octave liboctave-dev make gnuplot-nox ghostscript fonts-freefont-otf)

# Runs an Octave script without the GUI, dropping Octave 7's spurious
# complaint at exit.
octave_quiet() {
    octave --no-gui --norc --quiet "$@" 2> >(grep -v "ignoring const execution_exception" >&2)
}

# A virtual display, for Octave's qt toolkit on a machine without one.
DRAW_PACKAGES=(xvfb xauth)

# Runs an Octave script that draws, naming in VISTREL_TOOLKIT the toolkit it
# should use: qt, which prints large drawings in seconds, wherever a display
# is to be had (a virtual one from xvfb-run when there is none), else
# gnuplot, which needs none but slows down steeply with the faces drawn.
octave_drawing() {
    local noise="ignoring const execution_exception|XDG_RUNTIME_DIR not set"
    if [ -n "${DISPLAY:-}" ]; then
        VISTREL_TOOLKIT=qt octave --no-gui --norc --quiet "$@" 2> >(grep -Ev "$noise" >&2)
    elif command -v xvfb-run >/dev/null; then
        VISTREL_TOOLKIT=qt xvfb-run -a -s "-screen 0 1280x1024x24" octave --no-gui --norc --quiet "$@" \
            2> >(grep -Ev "$noise" >&2)
    else
        VISTREL_TOOLKIT=gnuplot octave_quiet "$@"
    fi
}

# configure_build DIR [cmake options...]
configure_build() {
    local dir="$1"
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}
