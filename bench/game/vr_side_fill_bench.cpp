// The game's side fill of a widened backdrop layer (16:9 at render scale 1:
// 83 columns a side, 384 rows) against a plain copy of the same two strips
// from another picture: the pattern repeat's cost over moving the pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/support/ratio_main.h"
#include "tests/support/vr_machine.h"

namespace {

constexpr int side = 83, pitch = 496 + 2 * side, rows = 384;

std::vector<uint32_t> picture() {
    std::vector<uint32_t> p(size_t(pitch) * rows);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint32_t(i * 2654435761u);
    return p;
}

void side_fill(benchmark::State& state) {
    auto m = test_support::make_vr_machine();
    test_support::put_vr_backdrop_pattern(*m);
    std::vector<uint32_t> p = picture();
    for (auto _ : state) {
        if (!m->callbacks.fill_layer_sides(4, p.data(), pitch, rows, side)) state.SkipWithError("not filled");
        benchmark::ClobberMemory();
    }
}

void plain_copy(benchmark::State& state) {
    const std::vector<uint32_t> from = picture();
    std::vector<uint32_t> p = picture();
    for (auto _ : state) {
        for (int y = 0; y < rows; ++y) {
            const size_t row = size_t(y) * pitch;
            std::copy_n(from.data() + row, side, p.data() + row);
            std::copy_n(from.data() + row + side + 496, side, p.data() + row + side + 496);
        }
        benchmark::ClobberMemory();
    }
}

BENCHMARK(side_fill);
BENCHMARK(plain_copy);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv, {{"side fill / plain copy, 16:9 scale 1", "side_fill", "plain_copy"}});
}
