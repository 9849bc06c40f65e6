#!/usr/bin/env bash
# Inside the build root: build the program and run it.
set -euo pipefail
. "$(dirname "$0")/common.sh"
# Its own build folder, so switching between playing and testing rebuilds nothing.
configure_and_build build/play -DCMAKE_BUILD_TYPE=Release -DM1_TESTS=OFF -DM1_BENCH=OFF >/dev/null
exec build/play/host/virtua-racing "$@"
