// Star Wars Arcade's cockpit strips at 93 columns a side (384 rows): showing a
// cockpit the cache holds against synthesising its strips anew, the cost the
// cache saves on every frame of a still cockpit.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/ratio_main.h"
#include "game/swa/cockpit.h"
#include "tests/support/swa_cockpit.h"

namespace {

constexpr int side = 93, width = 496 + 2 * side, rows = 384;

// The forged cockpit's colours as a layer picture, its strips empty.
std::vector<uint32_t> cockpit_picture() {
    static constexpr uint32_t pens[4] = {game::swa::nothing_drawn, 0x00737B8C, 0x00293142, 0x00E04020};
    std::vector<uint32_t> p(size_t(width) * rows, game::swa::nothing_drawn);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < 496; ++x) p[size_t(y) * width + side + x] = pens[test_support::swa_cockpit_pen(x, y)];
    return p;
}

void cache_hit(benchmark::State& state) {
    std::vector<uint32_t> p = cockpit_picture();
    game::swa::cockpit_sides_cache cache;
    if (!cache.draw(p.data(), width, rows, side)) state.SkipWithError("nothing drawn");
    for (auto _ : state) {
        if (!cache.draw(p.data(), width, rows, side)) state.SkipWithError("nothing drawn");
        benchmark::ClobberMemory();
    }
}

void synthesis(benchmark::State& state) {
    std::vector<uint32_t> p = cockpit_picture();
    for (auto _ : state) {
        if (!game::swa::continue_sides(p.data(), width, rows, side)) state.SkipWithError("nothing drawn");
        benchmark::ClobberMemory();
    }
}

BENCHMARK(cache_hit);
BENCHMARK(synthesis);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv, {{"cache hit / synthesis, 93 columns a side", "cache_hit", "synthesis"}});
}
