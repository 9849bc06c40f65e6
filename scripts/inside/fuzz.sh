#!/usr/bin/env bash
# Inside the build root: builds the libFuzzer targets with clang (ASan and
# UBSan) in build/fuzz and runs each for a while.
#   fuzz.sh [SECONDS] [TARGET...]     default 5 s each, every target
# M1_FUZZ_SEED fixes libFuzzer's random seed (0 or unset: a new one each run).
# A target's corpus grows in build/fuzz/corpus/<target> from its seeds (which
# the build writes); a finding is saved in build/fuzz/findings/ and fails the run.
set -euo pipefail
. "$(dirname "$0")/common.sh"
seconds="${1:-5}"
shift || true

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM1_FUZZ=ON \
    -DM1_TESTS=OFF -DM1_BENCH=OFF >/dev/null
built=$SECONDS
cmake --build build/fuzz -j "$JOBS" --target fuzz_targets
echo "== fuzz build: $((SECONDS - built)) s"
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || mapfile -t targets < build/fuzz/fuzz/fuzz_targets.txt

# A finding's stack with function names and lines: the sanitizers look for
# llvm-symbolizer only under that name on PATH, which Debian's llvm package
# may give only with its version in the name.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]]; then
    for symbolizer in /usr/bin/llvm-symbolizer /usr/lib/llvm-*/bin/llvm-symbolizer; do
        if [[ -x "$symbolizer" ]]; then
            export ASAN_SYMBOLIZER_PATH="$symbolizer" UBSAN_SYMBOLIZER_PATH="$symbolizer"
            break
        fi
    done
fi

mkdir -p build/fuzz/findings

# One target: one worker, bounded in time, per-input time and memory; stdout
# (the programs' own chatter) closed. Its log keeps libFuzzer's lines; its
# report (what this script prints of it) goes beside the log.
fuzz_one() { # <target>
    local target="$1" corpus="build/fuzz/corpus/$1" log="build/fuzz/findings/$1.log"
    local report="build/fuzz/findings/$1.report" status=0
    mkdir -p "$corpus"
    build/fuzz/fuzz/fuzz_"$target" "$corpus" "build/fuzz/fuzz/seeds/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -close_fd_mask=1 -seed="${M1_FUZZ_SEED:-0}" \
        -artifact_prefix="build/fuzz/findings/$target-" -print_final_stats=1 >"$log" 2>&1 || status=$?
    {
        echo "== fuzz $target for $seconds s"
        grep -E "^stat::number_of_executed_units|^#[0-9]+ +DONE" "$log" || true
        if [[ $status -ne 0 ]]; then
            grep -E "ERROR|SUMMARY|runtime error|Test unit written|^    #[0-9]" "$log" | head -40 || true
            # A target that ends itself (a fatal message and exit) leaves
            # none of those lines: its last words are in the log's tail.
            echo "-- the log's last lines:"
            tail -n 8 "$log"
            echo "== fuzz $target: FAILED (exit $status, log $log)"
        fi
    } >"$report"
    return "$status"
}

# Each target is one worker on one core: as many run side by side as there
# are cores (at most four, each may take up to its memory limit), so a
# two-core machine isn't left half idle for the length of the list.
side_by_side=$((JOBS < 4 ? JOBS : 4))
((side_by_side >= 1)) || side_by_side=1
failed=0
running=0
for target in "${targets[@]}"; do
    if ((running >= side_by_side)); then
        wait -n || failed=1
        running=$((running - 1))
    fi
    fuzz_one "$target" &
    running=$((running + 1))
done
while ((running > 0)); do
    wait -n || failed=1
    running=$((running - 1))
done
for target in "${targets[@]}"; do
    cat "build/fuzz/findings/$target.report"
done
exit "$failed"
