// Virtua Fighter's video hooks on the 3D pass of a small fighter scene (a
// stage, a torso and a borrowed head): the hooks with random fighters on (a
// made fighter's outfit, a tinted head seated by the neck fit) against hooks
// that return the default effects.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_main.h"
#include "board/model1.h"
#include "game/vf/vf_game.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_fighter_scene.h"

namespace {

using namespace test_support;

void three_d_pass(benchmark::State& state, bool vf_hooks) {
    synthetic_machine s("vf", {.polygons = vf_fighter_polygons(40.0f, 16)});
    model1& m = s.machine();
    m.set_render_scale(1);
    vf_paint_scene(m);
    if (vf_hooks) {
        game::vf::gameplay_state& vf = *game::vf::state_of(m);
        vf_made_fighter(vf, 0, 0xFD4F99, 0.25f, 6);
        vf_borrowed_head(vf, 0);
        vf.head_pieces[vf_head_model].colour = {0.6f, -1.0f, 1.0f};
    } else {
        m.callbacks.effects_for_object = [](uint32_t, uint32_t, uint32_t, uint32_t, const float*) {
            return game::object_effects{};
        };
        m.callbacks.before_render = [] {};
    }
    vf_draw_scene(m, {});
    const rectangle clip = rectangle::of(m.frame_picture);
    m.polygons_drawn = 0;
    for (auto _ : state) {
        m.tgp_render(m.frame_picture, clip, model1::main_pass);
        benchmark::ClobberMemory();
    }
    state.counters["polygons"] = benchmark::Counter(double(m.polygons_drawn), benchmark::Counter::kAvgIterations);
}

void vf_hooks(benchmark::State& state) { three_d_pass(state, true); }
void empty_hooks(benchmark::State& state) { three_d_pass(state, false); }

BENCHMARK(vf_hooks);
BENCHMARK(empty_hooks);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"3D pass with the VF hooks (random fighters on) / with empty hooks",
                                            "vf_hooks", "empty_hooks"}});
}
