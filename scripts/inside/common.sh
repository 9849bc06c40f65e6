# Shared by the scripts that run inside the build root.
JOBS="${JOBS:-$(nproc)}"
configure_and_build() { # <build dir> [cmake options...]
    local dir="$1"; shift
    cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}
