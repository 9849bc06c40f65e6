// The TGP at high level as the V60 sees it: a vertex transform per
// iteration, its command and operands written into the FIFO window and the
// answer read back, with the game's dispatcher choosing the function. The
// direct call of the same function is the reference: the difference is the
// cost of the V60's window and the dispatch.
//
// Virtua Fighter's own high-level TGP the same way: a million commands (a
// mix of four a round) through the window, against direct calls of the same
// board functions with their words queued; and the same commands put into
// the FIFO without the window, which leaves the dispatch's own cost.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_main.h"

#include "tests/tgp_hle/tgp_hle_fixture.h"

#include <functional>
#include <initializer_list>

namespace {

using namespace tgp_hle_test;

constexpr uint32_t transform_point = 26;

void queue(tgp_fifo& fifo, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) fifo.words.push_back(w);
}

void prepare(model1& m) {
    const float rotation[12] = {0.8f, 0.0f, -0.6f, 0.0f, 1.0f, 0.0f, 0.6f, 0.0f, 0.8f, 10.0f, -2.0f, 40.0f};
    std::copy(std::begin(rotation), std::end(rotation), m.current_matrix);
}

void hle_transform_through_the_window(benchmark::State& state) {
    auto m = make_board(dispatch_game);
    prepare(*m);
    uint32_t x = fbits(1.0f), sum = 0;
    for (auto _ : state) {
        m->write32(0xD80000, command(transform_point));
        m->write32(0xD80000, x);
        m->write32(0xD80000, fbits(2.0f));
        m->write32(0xD80000, fbits(3.0f));
        sum += m->read32(0xD80000) + m->read32(0xD80000) + m->read32(0xD80000);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(hle_transform_through_the_window);

void hle_transform_direct(benchmark::State& state) {
    auto m = make_board(plain_game);
    prepare(*m);
    uint32_t sum = 0;
    for (auto _ : state) {
        queue(m->fifo_in, {fbits(1.0f), fbits(2.0f), fbits(3.0f)});
        m->transform_point();
        for (uint32_t w : m->fifo_out.words) sum += w;
        m->fifo_out.words.clear();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(hle_transform_direct);

// Four commands a round: 250000 rounds are a million commands. Each variant
// first runs rounds untimed, so that all three are timed on a warm board
// (caches filled, branches learnt) rather than one just built.
constexpr int64_t vf_rounds = 250000;
constexpr int64_t vf_warm_up = 20000;
constexpr uint32_t vf_fadd = 0, vf_fmul = 2, vf_fsqrt = 45;

template <class Round>
void vf_rounds_timed(benchmark::State& state, Round round) {
    for (int64_t i = 0; i < vf_warm_up; ++i) round();
    for (auto _ : state) round();
    state.SetItemsProcessed(4 * int64_t(state.iterations()));
}

void vf_commands_through_the_window(benchmark::State& state) {
    auto m = make_board("vf");
    prepare(*m);
    uint32_t sum = 0;
    vf_rounds_timed(state, [&] {
        m->write32(0xD80000, command(transform_point));
        m->write32(0xD80000, fbits(1.0f));
        m->write32(0xD80000, fbits(2.0f));
        m->write32(0xD80000, fbits(3.0f));
        sum += m->read32(0xD80000) + m->read32(0xD80000) + m->read32(0xD80000);
        m->write32(0xD80000, command(vf_fadd));
        m->write32(0xD80000, fbits(1.5f));
        m->write32(0xD80000, fbits(2.5f));
        sum += m->read32(0xD80000);
        m->write32(0xD80000, command(vf_fmul));
        m->write32(0xD80000, fbits(1.5f));
        m->write32(0xD80000, fbits(2.5f));
        sum += m->read32(0xD80000);
        m->write32(0xD80000, command(vf_fsqrt));
        m->write32(0xD80000, fbits(2.0f));
        sum += m->read32(0xD80000);
    });
    if (m->hle_handled[vf_fsqrt] != uint64_t(vf_warm_up + state.iterations()))
        state.SkipWithError("commands went missing");
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(vf_commands_through_the_window)->Iterations(vf_rounds);

// The same words put into the FIFO without the V60's window, the module run
// once a command: what the dispatch alone costs.
void vf_commands_dispatched(benchmark::State& state) {
    auto m = make_board("vf");
    prepare(*m);
    const std::function<void()>& run = m->fifo_in.after_push;
    uint32_t sum = 0;
    auto take = [&] {
        for (uint32_t w : m->fifo_out.words) sum += w;
        m->fifo_out.words.clear();
    };
    vf_rounds_timed(state, [&] {
        queue(m->fifo_in, {command(transform_point), fbits(1.0f), fbits(2.0f), fbits(3.0f)});
        run();
        take();
        queue(m->fifo_in, {command(vf_fadd), fbits(1.5f), fbits(2.5f)});
        run();
        take();
        queue(m->fifo_in, {command(vf_fmul), fbits(1.5f), fbits(2.5f)});
        run();
        take();
        queue(m->fifo_in, {command(vf_fsqrt), fbits(2.0f)});
        run();
        take();
    });
    if (m->hle_handled[vf_fsqrt] != uint64_t(vf_warm_up + state.iterations()))
        state.SkipWithError("commands went missing");
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(vf_commands_dispatched)->Iterations(vf_rounds);

void vf_commands_direct(benchmark::State& state) {
    auto m = make_board(plain_game);
    prepare(*m);
    uint32_t sum = 0;
    auto take = [&] {
        for (uint32_t w : m->fifo_out.words) sum += w;
        m->fifo_out.words.clear();
    };
    vf_rounds_timed(state, [&] {
        queue(m->fifo_in, {fbits(1.0f), fbits(2.0f), fbits(3.0f)});
        m->transform_point();
        take();
        queue(m->fifo_in, {fbits(1.5f), fbits(2.5f)});
        m->fadd();
        take();
        queue(m->fifo_in, {fbits(1.5f), fbits(2.5f)});
        m->fmul();
        take();
        queue(m->fifo_in, {fbits(2.0f)});
        m->fsqrt();
        take();
    });
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(vf_commands_direct)->Iterations(vf_rounds);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv,
        {{"transform through the window / direct", "hle_transform_through_the_window", "hle_transform_direct"},
         {"Virtua Fighter, a million commands through the window / direct", "vf_commands_through_the_window",
          "vf_commands_direct"},
         {"Virtua Fighter, a million commands dispatched from the FIFO / direct", "vf_commands_dispatched",
          "vf_commands_direct"}});
}
