// Wing War's scenery pass over a forged grid of 256 cells x 8 records against
// reading the same words through the bus without building objects: what the
// pass costs beyond the reads it can't avoid (the drawn-record set, the
// objects themselves).
#include <benchmark/benchmark.h>

#include "bench/support/ratio_main.h"
#include "game/wingwar/wingwar_game.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/wingwar_scenery.h"

namespace {

using grid = test_support::wingwar_scenery_grid;

void scenery_pass(benchmark::State& state) {
    test_support::synthetic_machine m("wingwar");
    grid::build(m);
    for (auto _ : state) {
        grid::draw(m, game::wingwar::scenery_pc_first, grid::record(128, 3), 40);
        uint32_t position = 90;
        std::vector<game::render_object> objects = grid::end(m, position);
        if (objects.size() != grid::cells * grid::per_cell - 1) state.SkipWithError("wrong object count");
        benchmark::DoNotOptimize(objects.data());
    }
}

// The pass's reads alone: the tables, every cell's count and pointer, and
// each record's type, model, descriptor and position.
void bus_reads(benchmark::State& state) {
    test_support::synthetic_machine m("wingwar");
    grid::build(m);
    model1& b = m.machine();
    for (auto _ : state) {
        uint32_t sum = 0;
        const uint32_t pointers = b.read32(grid::tables + 0x734C), counts = b.read32(grid::tables + 0x7350);
        const uint32_t types = b.read32(grid::tables + 0x7354);
        for (uint32_t k = 0; k < 3; ++k) sum += b.read32(grid::record(128, 3) + 4 * k);
        for (uint32_t cell = 0; cell < grid::cells; ++cell) {
            const uint32_t n = b.read8(counts - 0x80 + cell);
            const uint32_t first = b.read32(pointers - 0x200 + 4 * cell);
            for (uint32_t j = 0; j < n; ++j) {
                const uint32_t r = first + grid::record_size * j;
                const uint32_t model = b.read32(types + 16 * b.read32(r + 16) + 4);
                const uint32_t d = 0x271484 + 16 * uint32_t{b.read16(model + 2)};
                sum += b.read32(d) + b.read32(d + 4) + b.read32(d + 8);
                sum += b.read32(r) + b.read32(r + 4) + b.read32(r + 8);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(scenery_pass);
BENCHMARK(bus_reads);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"scenery pass / its bus reads, 256 x 8 records", "scenery_pass", "bus_reads"}});
}
