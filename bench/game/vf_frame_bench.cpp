// Virtua Fighter's frame-end work with every option off (the ranking table
// compared, nothing drawn) against one idle machine frame of the synthetic
// machine, which runs the same work once inside it; and the random fighters'
// frame work in a fight of two made fighters with moving hair strands
// against both.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_main.h"
#include "board/model1.h"
#include "game/vf/vf_game.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_image.h"

#include <algorithm>
#include <bit>

namespace {

using test_support::synthetic_machine;

// A ranking table the game has filled, so that the comparison reads all of it.
void fill_ranking(synthetic_machine& m) {
    for (uint32_t b = 0; b < 180; ++b) m.poke8(0x40F800 + b, uint8_t(b * 7 + 1));
}

void frame_end_defaults(benchmark::State& state) {
    synthetic_machine m("vf");
    fill_ranking(m);
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    for (auto _ : state) {
        s.frame_end();
        benchmark::ClobberMemory();
    }
}

// Both players fight with made fighters (seeded), strands moved, each
// fighter's strand task in RAM with a chain that moves.
void random_fighter_frame_fight(benchmark::State& state) {
    test_support::vf_image image = test_support::make_vf_image();
    synthetic_machine m("vf", {.polygons = std::move(image.polygons), .program = std::move(image.program)});
    fill_ranking(m);
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    std::vector<uint8_t>& program = m->rom_regions[model1::regions::maincpu];
    std::vector<uint8_t>& ram = m->backup_ram;
    std::fill(ram.begin(), ram.begin() + 0x8000, uint8_t(0));
    s.random_on = 1, s.random_moves = 1, s.strands_moved = 1;
    const uint32_t records[2] = {0xFD4F99, 0xFD3F6F};
    const uint8_t keys[2] = {0x16, 0x0B};
    for (uint32_t p = 0; p < 2; ++p) {
        s.random_state = 7 + p;
        s.random_fighter_make(records[p]);
        m.poke32(0x4006B0 + 0x1800 * p, records[p]);
        m.poke8(0x4006B4 + 0x1800 * p, keys[p]);
        m.poke8(0x407483 + 0x80 * p, 0x08);
        program[0xF80800 + 5 * p] = keys[p];
        const uint32_t block = test_support::vf_strand_block(9 - p);
        for (uint32_t b = 0; b < 4; ++b) program[0xF80801 + 5 * p + b] = uint8_t(block >> (8 * b));
        const uint32_t t = 0x2000 + 0x400 * p;
        m.poke32(0x400000 + t, 0xFFC57B);
        m.poke32(0x400000 + t + 4, block);
        m.poke8(0x400000 + t - 48, uint8_t(p));
        for (uint32_t k = 0; k < 3; ++k) m.poke32(0x400000 + t + 50 + 24 * k + 4, std::bit_cast<uint32_t>(2.0f - 0.001f * float(k)));
    }
    program[0xF8080A] = 0xFF;
    s.strand_table_copy.assign(program.begin() + test_support::vf_fight_strands,
                               program.begin() + test_support::vf_fight_strands + 71);
    for (auto _ : state) {
        ++m->frame_number;
        // The chains move every frame, as the game's strand tasks make them.
        for (uint32_t p = 0; p < 2; ++p) m.poke32(0x400000 + 0x2000 + 0x400 * p + 50 + 24 + 16, 0x3E800000);
        s.random_fighter_frame();
        benchmark::ClobberMemory();
    }
    state.counters["head_pieces"] = double(s.head_pieces.size() + s.head_pieces_shared.size());
}

void idle_frame(benchmark::State& state) {
    synthetic_machine m("vf");
    fill_ranking(m);
    for (auto _ : state) {
        m->run_frame();
        benchmark::ClobberMemory();
    }
}

BENCHMARK(frame_end_defaults);
BENCHMARK(random_fighter_frame_fight);
BENCHMARK(idle_frame);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"frame end with the defaults / idle machine frame", "frame_end_defaults",
                                            "idle_frame"},
                                           {"random-fighter frame, a fight of two made fighters / frame end with the defaults",
                                            "random_fighter_frame_fight", "frame_end_defaults"},
                                           {"random-fighter frame, a fight of two made fighters / idle machine frame",
                                            "random_fighter_frame_fight", "idle_frame"}});
}
