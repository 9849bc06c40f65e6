// What Virtua Racing's qualifying driver costs a machine frame in a race
// (the road ahead read from the game's RAM and walked, the wheel worked
// out) against the plain scripted run's inputs for the same frame (a table
// of frame ranges).
#include <benchmark/benchmark.h>

#include "bench/support/ratio_main.h"
#include "tests/support/vr_machine.h"
#include "tests/support/vr_road.h"

namespace {

// A race on a synthetic course of 200 bands, turning gently all the way.
struct race_setup {
    test_support::synthetic_road road{[] {
        std::vector<double> d;
        for (int k = 0; k < 200; ++k) d.push_back(0.02 * k);
        return d;
    }()};
    std::unique_ptr<model1> m = test_support::make_vr_machine();
    race_setup() {
        m->tgp_data.words = road.words;
        test_support::set_vr_game_state(*m, 20);
    }
    // The player halfway along band k.
    void place(int k) {
        const game::vr::road_player p = road.player_on(k, 200);
        auto put = [this](uint32_t address, uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) m->backup_ram[address - 0x400000 + i] = static_cast<uint8_t>(value >> (8 * i));
        };
        put(0x400D30, static_cast<uint32_t>(p.row), 2);
        put(0x400D1E, std::bit_cast<uint32_t>(p.x), 4);
        put(0x400D26, std::bit_cast<uint32_t>(p.z), 4);
        put(0x400D14, static_cast<uint32_t>(p.speed), 2);
        put(0x400D36, static_cast<uint32_t>(p.heading), 2);
    }
};

void drive(benchmark::State& state, const char* scenario) {
    race_setup race;
    auto driver = game::vr::make_auto_play(scenario, 0, false);
    int frame = 6200, band = 0;
    race.place(band);
    driver->machine_inputs(frame, *race.m);  // the road model is built once, before the timing
    // Both sides move the player the same way each frame (a few bytes).
    for (auto _ : state) {
        race.place(band);
        band = (band + 1) % 150;
        input_frame in = driver->machine_inputs(++frame, *race.m);
        benchmark::DoNotOptimize(in);
    }
}

void qualifying_frame(benchmark::State& state) { drive(state, "qualifying"); }
void plain_frame(benchmark::State& state) { drive(state, ""); }

BENCHMARK(qualifying_frame);
BENCHMARK(plain_frame);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv, {{"qualifying driver's frame in a race / plain scripted run's", "qualifying_frame", "plain_frame"}});
}
