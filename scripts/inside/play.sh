#!/usr/bin/env bash
# Inside the build root: build the program and run it from the folder play was
# started in (M1_PLAY_DIR), so relative paths mean what the player typed.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/inside/common.sh
program="$PWD/build/play/host/virtua-racing"
# Its own build folder, so switching between playing and testing rebuilds nothing.
# Quiet unless it fails; the program's own output is what the player reads.
if ! configure_and_build build/play -DCMAKE_BUILD_TYPE=Release -DM1_TESTS=OFF -DM1_BENCH=OFF >/tmp/build.txt 2>&1; then
    cat /tmp/build.txt >&2
    echo "play: the build failed" >&2
    exit 1
fi
if [[ -n "${M1_PLAY_DIR:-}" && -d "$M1_PLAY_DIR" ]]; then cd "$M1_PLAY_DIR"; fi
unset M1_PLAY_DIR
exec "$program" "$@"
