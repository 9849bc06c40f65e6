// Star Wars Arcade's far-scenery hook, which the board calls on every
// display-list word the game writes: at a program counter it doesn't handle
// (nearly every word) against an empty std::function call; a frame's list
// writes over a widened wrapping surface with the plans cached against the
// same writes without the hook; and a plan's first build against a lookup.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <vector>

#include "bench/support/ratio_main.h"
#include "bench/support/empty_hooks.h"
#include "game/swa/swa_game.h"
#include "tests/support/swa_far_scenery.h"
#include "tests/support/synthetic_machine.h"

namespace {

using test_support::synthetic_machine;
namespace fx = test_support::swa;

// A widened 16:9 machine over the fixture's wrapping surface.
synthetic_machine& surface_machine(bool full) {
    static synthetic_machine* m[2] = {};
    if (!m[full]) {
        m[full] = new synthetic_machine("swa");
        synthetic_machine& s = *m[full];
        fx::clear_ram(s);
        fx::put_wrapping_surface(s);
        s->wide = true;
        s->extra_columns = 93;
        game::swa::set_full_draw_distance(s.machine(), full);
    }
    return *m[full];
}

void hook_elsewhere(benchmark::State& state, bool full) {
    synthetic_machine& m = surface_machine(full);
    m.set_pc(0xFF1234);
    m.set_register(11, 0x601000);
    uint32_t position = 1;
    for (auto _ : state) {
        std::vector<game::render_object> objects = m->callbacks.extra_objects(position);
        benchmark::DoNotOptimize(objects);
        position = (position + 1) & 0x7FFF;
    }
}

void hook_elsewhere_widened(benchmark::State& state) { hook_elsewhere(state, false); }
void hook_elsewhere_full(benchmark::State& state) { hook_elsewhere(state, true); }

void empty_function(benchmark::State& state) { bench_support::empty_extra_objects_hook(state); }

// A frame's list: 4096 words, of which the surface routine draws a cell in
// each of the four layers; the rest come from code the hook doesn't handle.
void frame_words(synthetic_machine& m, const std::map<int, uint32_t>& registers) {
    ++m->frame_number;
    for (uint32_t word = 0; word < 4096; ++word) {
        if (word % 1024 == 16) {
            fx::at_wrapping_layer(m, int(word / 1024), registers);
        } else if (word % 1024 == 17) {
            m.set_pc(0xFF1234);
        }
        m.list_word(0, word, uint16_t(word));
    }
}

void frame_with_hook(benchmark::State& state) {
    synthetic_machine& m = surface_machine(false);
    const auto registers = fx::wrapping_registers();
    frame_words(m, registers);  // the plan is built before the timing
    for (auto _ : state) frame_words(m, registers);
}

void frame_without_hook(benchmark::State& state) {
    static synthetic_machine* m = [] {
        auto* made = new synthetic_machine("swa");
        fx::clear_ram(*made);
        fx::put_wrapping_surface(*made);
        (*made)->wide = true;
        (*made)->extra_columns = 93;
        (*made)->callbacks.extra_objects = nullptr;
        return made;
    }();
    const auto registers = fx::wrapping_registers();
    for (auto _ : state) frame_words(*m, registers);
}

// Layer 3's cell with no plan in use: the plan taken from the cache, or
// built first when the cache was emptied.
void plan(benchmark::State& state, bool build) {
    synthetic_machine& m = surface_machine(true);
    game::swa::gameplay_state& s = fx::state(m);
    const auto registers = fx::wrapping_registers();
    uint32_t position = 100;
    for (auto _ : state) {
        if (build) s.far.plans.clear();
        s.far.plan = nullptr;
        fx::at_wrapping_layer(m, 3, registers);
        s.far.far_cells_served = false;
        position = position == 100 ? 200 : 100;
        std::vector<game::render_object> objects = m->callbacks.extra_objects(position);
        benchmark::DoNotOptimize(objects);
    }
}
void plan_built(benchmark::State& state) { plan(state, true); }
void plan_cached(benchmark::State& state) { plan(state, false); }

BENCHMARK(hook_elsewhere_widened);
BENCHMARK(hook_elsewhere_full);
BENCHMARK(empty_function);
BENCHMARK(frame_with_hook);
BENCHMARK(frame_without_hook);
BENCHMARK(plan_built);
BENCHMARK(plan_cached);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv,
        {{"extra_objects at an unhandled PC, widened / empty std::function", "hook_elsewhere_widened", "empty_function"},
         {"extra_objects at an unhandled PC, full distance / empty std::function", "hook_elsewhere_full",
          "empty_function"},
         {"a frame's list writes with cached plans / the same without the hook", "frame_with_hook",
          "frame_without_hook"},
         {"a plan's first build / a cached plan", "plan_built", "plan_cached"}});
}
