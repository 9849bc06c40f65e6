#!/usr/bin/env bash
# Inside the build root: build the program and run it.
set -euo pipefail
. "$(dirname "$0")/common.sh"
configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DM1_TESTS=OFF -DM1_BENCH=OFF >/dev/null
exec build/release/host/virtua-racing "$@"
