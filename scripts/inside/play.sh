#!/usr/bin/env bash
# Inside the build root: build the program and run it from the folder play was
# started in (M1_PLAY_DIR), so relative paths mean what the player typed.
#   play.sh [--test-game] [program arguments...]
# --test-game writes the hand-made test program (no game data) into the data
# folder's "test-game" and runs the program on it.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/inside/common.sh
build=build/play
program="$PWD/$build/host/virtua-racing"
log="$PWD/$build/build-log.txt"

test_game=0
if [[ "${1:-}" == --test-game ]]; then
    test_game=1
    shift
fi
targets=(m1)
((test_game)) && targets+=(write_test_game)

# Shows the build's progress on one line (on a terminal; elsewhere a line
# every tenth), not the compiler's output, which goes to the build log. Says
# nothing when there is nothing to build (ninja only re-checks the sources).
progress() {
    local line shown=-1 percent stopped=0
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        [[ "$line" == "ninja: build stopped"* ]] && stopped=1
        [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\]\ (.*) ]] || continue
        [[ "${BASH_REMATCH[3]}" == "Re-checking globbed directories..." ]] && continue
        ((shown >= 0)) || echo "play: building the program in $build" >&2
        percent=$((100 * BASH_REMATCH[1] / BASH_REMATCH[2]))
        if [[ -t 2 ]]; then
            printf '\rplay: building: %3d%% (%s of %s steps) ' "$percent" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" >&2
        elif ((percent / 10 != shown / 10)); then
            echo "play: building: $percent% (${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} steps)" >&2
        fi
        shown=$percent
    done
    # (Steps without a command count in the total but never show.)
    if ((shown >= 0 && !stopped)); then
        [[ -t 2 ]] && printf '\r\033[K' >&2
        echo "play: building: 100%, done" >&2
    fi
    return 0
}

failed() {
    tail -n 60 "$log" >&2
    echo "play: the build failed (the whole log: $log)" >&2
    exit 1
}

# Its own build folder, so switching between playing and testing rebuilds
# nothing. Made once; after that ninja alone decides what is out of date
# (it re-runs CMake itself when a CMakeLists changed), which takes a moment
# when nothing is.
mkdir -p "$build"
# A build set up before the test game could be built here is set up again.
if [[ -f "$build/build.ninja" ]] && grep -q '^M1_TESTS:BOOL=OFF' "$build/CMakeCache.txt" 2>/dev/null; then
    rm -f "$build/build.ninja"
fi
for arg in "$@"; do
    # The usage needs no build when there is a program to ask.
    [[ "$arg" == --help && -x "$program" ]] && exec "$program" --help
done
if [[ ! -f "$build/build.ninja" ]]; then
    echo "play: setting up the build in $build (the first build takes a few minutes)" >&2
    : >"$log"
    # Tests on, so the test game's writer can be built; only the targets
    # below are ever built here.
    cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DM1_TESTS=ON -DM1_BENCH=OFF >>"$log" 2>&1 \
        || failed
fi
set -o pipefail
: >"$log"
NINJA_STATUS='[%f/%t] ' ninja -C "$build" -j "$JOBS" "${targets[@]}" 2>&1 | progress || failed

args=("$@")
if ((test_game)); then
    # The test game's images folder is its data folder (settings, saves,
    # screenshots): a folder of its own in the data folder, since its files
    # have the game's names, which it must never overwrite.
    images="${XDG_DATA_HOME:-${HOME:-/nonexistent}/.local/share}/Virtua Racing Mirvex/test-game"
    "$build/tests/play/write_test_game" "$images"
    args=("$images" "${args[@]}")
fi
if [[ -n "${M1_PLAY_DIR:-}" && -d "$M1_PLAY_DIR" ]]; then cd "$M1_PLAY_DIR"; fi
unset M1_PLAY_DIR
exec "$program" "${args[@]}"
