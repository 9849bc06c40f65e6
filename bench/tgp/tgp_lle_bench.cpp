// V60-to-TGP round trips through the board: a word written into the FIFO
// window runs the TGP program to its answer, which the V60 reads back.
#include "board/tgp/tgp_lle.h"

#include <benchmark/benchmark.h>

#include "game/registry.h"
#include "game/video_profile.h"
#include "tests/tgp/mb86233_asm.h"

using namespace mb86233_asm;

namespace {

constexpr game::id bench_game = "tgpbench";
const game::profile bench_profile{.id = bench_game, .title = "TGP bench"};
const game::io_profile bench_io{};
game::video_profile bench_video;
const game::registration bench_registration{{&bench_profile, &bench_io, &bench_video}};

// Per input word x: a 4 × 4 row of multiply-accumulates over shared RAM and
// one answer, like a small vertex transform.
std::vector<uint8_t> transform_program() {
    const uint32_t words[] = {
        ldi(R_B1, 0x100), ldi(R_I1, 0),
        load(R_A, based(0)),                                    // 2: wait for a word
        alu(0, 0, 0x10), imm(0, 0), ldi(R_X0, 0),
        rep(16), lab(9, 3, stepped(1, 1), stepped(1, 0)),       // D += P, P = A * B
        mov(12, 0, at(0x10), at(44)),
        ldi(R_B1, 0x400), store(R_D, based(0)), ldi(R_B1, 0x100),
        br(C_ALWAYS, JUMP, 2),
    };
    std::vector<uint8_t> image(8192);
    for (size_t i = 0; i < std::size(words); i++)
        for (int b = 0; b < 4; b++) image[i * 4 + b] = uint8_t(words[i] >> (8 * b));
    return image;
}

void tgp_fifo_round_trip(benchmark::State& state) {
    model1::regions r;
    r.images[model1::regions::maincpu] = std::vector<uint8_t>(0x1000000, 0xFF);
    r.images[model1::regions::tgp_program] = transform_program();
    r.game_id = bench_game;
    model1 board(std::move(r));
    board.reset();
    uint32_t x = fbits(1.0f);
    for (auto _ : state) {
        board.write32(0xD80000, x);
        x = board.read32(0xD80000);
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["dsp_cycles/s"] =
        benchmark::Counter(double(board.tgp_cycles_executed()), benchmark::Counter::kIsRate);
}
BENCHMARK(tgp_fifo_round_trip);

} // namespace
