#pragma once
// The reference for a game module's per-word hook: the same call shape
// through an empty std::function that returns a value, what any hook costs
// at the least.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "render3d/render_hook_types.h"

namespace bench_support {

inline void empty_extra_objects_hook(benchmark::State& state) {
    std::function<std::vector<game::render_object>(uint32_t&)> hook = [](uint32_t&) {
        return std::vector<game::render_object>{};
    };
    benchmark::DoNotOptimize(hook);
    uint32_t position = 1;
    for (auto _ : state) {
        std::vector<game::render_object> objects = hook(position);
        benchmark::DoNotOptimize(objects);
        ++position;
    }
}

} // namespace bench_support
