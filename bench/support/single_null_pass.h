#pragma once
// The single-cabinet loop's pass around a machine that costs nothing: the
// pacing step and the sound watchdog's check, 2 ms of clock a pass with the
// sound queue at its target. The reference several pass benchmarks measure
// their own work against.
#include <benchmark/benchmark.h>

#include "host/audio_out.h"
#include "host/pacing.h"

#include <cstdint>

namespace bench_support {

struct single_null_pass {
    pacing_state pacing;
    audio_watchdog watchdog;
    int64_t now_ns = 0;

    // A pass's pacing step and watchdog check: the frames it plans.
    int begin() {
        now_ns += 2'000'000;
        pass_clock clock;
        clock.now_ns = now_ns;
        clock.queued = audio_target;
        const pass_plan plan = pacing.step(clock);
        benchmark::DoNotOptimize(audio_watchdog_reason(watchdog, true, audio_target, true,
                                                       static_cast<uint64_t>(now_ns) / 1'000'000, false));
        return plan.frames;
    }
    // The pass's end once its frames ran.
    void end(int frames) {
        pacing.frames_done += static_cast<uint64_t>(frames);
        pacing.carry_fraction();
    }
};

} // namespace bench_support
