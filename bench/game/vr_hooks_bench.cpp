// Virtua Racing's two hooks that the board calls most: the extra-objects
// hook on every display-list word (here away from the scenery point, as for
// nearly every word) and the effects hook on every object drawn (here a
// trackside object, not a car; and course scenery, whose surfaces need the
// per-surface step), each against an empty std::function call, what any
// hook costs at the least.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "bench/support/ratio_main.h"
#include "bench/support/empty_hooks.h"
#include "tests/support/vr_machine.h"

namespace {

void extra_objects_elsewhere(benchmark::State& state) {
    auto m = test_support::make_vr_machine();
    m->cpu.reg[v60_device::R_PC] = 0xFF1234;  // not the list writer
    uint32_t position = 1;
    for (auto _ : state) {
        std::vector<game::render_object> objects = m->callbacks.extra_objects(position);
        benchmark::DoNotOptimize(objects);
        position = (position + 1) & 0x7FFF;
        position += position == 0;
    }
}

void effects_non_car(benchmark::State& state) {
    auto m = test_support::make_vr_machine();
    test_support::clear_vr_records(*m);
    const uint32_t record = test_support::put_vr_trackside(*m, 0, 0xFFAAB5, 0x10);
    const float* data = reinterpret_cast<const float*>(m->rom_regions[model1::regions::polygons].data());
    for (auto _ : state) {
        game::object_effects e = m->callbacks.effects_for_object(record, 0x40000, 0x1234, 0, data);
        benchmark::DoNotOptimize(e);
    }
}

// Course scenery (no owner record): its floors and water need the
// per-surface step, so this one carries a callback.
void effects_scenery(benchmark::State& state) {
    auto m = test_support::make_vr_machine();
    const float* data = reinterpret_cast<const float*>(m->rom_regions[model1::regions::polygons].data());
    for (auto _ : state) {
        game::object_effects e = m->callbacks.effects_for_object(0, 0x40000, 0x1234, 0, data);
        benchmark::DoNotOptimize(e);
    }
}

void empty_function(benchmark::State& state) { bench_support::empty_extra_objects_hook(state); }

void empty_effects_function(benchmark::State& state) {
    std::function<game::object_effects(uint32_t, uint32_t, uint32_t, uint32_t, const float*)> hook =
        [](uint32_t, uint32_t, uint32_t, uint32_t, const float*) { return game::object_effects{}; };
    benchmark::DoNotOptimize(hook);
    for (auto _ : state) {
        game::object_effects e = hook(0x407900, 0x40000, 0x1234, 0, nullptr);
        benchmark::DoNotOptimize(e);
    }
}

BENCHMARK(extra_objects_elsewhere);
BENCHMARK(empty_function);
BENCHMARK(effects_non_car);
BENCHMARK(effects_scenery);
BENCHMARK(empty_effects_function);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv,
        {{"extra_objects away from the scenery point / empty std::function", "extra_objects_elsewhere", "empty_function"},
         {"effects_for_object on a non-car object / empty std::function", "effects_non_car", "empty_effects_function"},
         {"effects_for_object on course scenery / empty std::function", "effects_scenery", "empty_effects_function"}});
}
