#!/usr/bin/env bash
# Inside the build root: build and test (Release, then ASan+UBSan, then the
# tests labelled "threads" under ThreadSanitizer).
set -euo pipefail
. "$(dirname "$0")/common.sh"
export SDL_AUDIO_DRIVER=dummy
started=$SECONDS

# Windows need a display: the tests run under a private Xvfb. -noreset: by
# default an X server resets itself whenever its last client leaves, and a
# client that connects during the reset is turned away, so a test process that
# starts video just after another one quit failed at random ("No available
# video device") -- about one start in twelve in a loop of such starts.
run_ctest() { # <build dir> [ctest args...]
    local dir="$1"; shift
    xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
        ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$JOBS" "$@"
}

# Each stage says how long it took, so a slow CI run shows where it went.
stage_name="" stage_start=$SECONDS
stage() { # <name of the next stage>
    [[ -z "$stage_name" ]] || echo "== $stage_name: $((SECONDS - stage_start)) s"
    stage_name="$1" stage_start=$SECONDS
    [[ -z "$stage_name" ]] || echo "== $stage_name"
}

# The benchmarks are not run here, so not built either (a sixth of a cold
# Release build); `scripts/play` configures the same folder the same way.
# `cmake -DM1_BENCH=ON` builds them where they are run.
stage "Release build"
configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DM1_BENCH=OFF
stage "Release tests"
run_ctest build/release "$@"

stage "ASan+UBSan build"
configure_and_build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM1_SANITIZE=ON -DM1_BENCH=OFF
stage "ASan+UBSan tests"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="print_stacktrace=1" run_ctest build/asan "$@"

# Only what the threads-labelled tests need is built (target m1_threads_tests).
stage "ThreadSanitizer build (threads tests)"
cmake -S . -B build/tsan -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM1_TSAN=ON -DM1_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$JOBS" --target m1_threads_tests
stage "ThreadSanitizer tests"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" run_ctest build/tsan -L threads "$@"

# Every fuzz target for a few seconds (clang, ASan+UBSan); M1_FUZZ_SECONDS=0 skips them.
# From a fixed seed, so a finding here is one every run meets, not a matter of
# luck; a search for new ones runs fuzz.sh longer, with a new seed each time.
if [[ "${M1_FUZZ_SECONDS:-5}" != 0 ]]; then
    stage "Fuzz targets"
    M1_FUZZ_SEED="${M1_FUZZ_SEED:-1}" "$(dirname "$0")/fuzz.sh" "${M1_FUZZ_SECONDS:-5}"
fi
stage ""

echo "== all tests passed in $((SECONDS - started)) s"
