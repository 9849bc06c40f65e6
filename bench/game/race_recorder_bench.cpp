// The race recorder's own work per machine frame (its frame boundary, the
// events and the RAM hash; scene capture left out) against the frame itself,
// on the race test game; and the render scenes one minute of that game's
// races take against their 512 MiB limit.
#include "game/vr/race_recorder.h"
#include "game/vr/vr_game.h"
#include "tests/support/end_to_end_board.h"
#include "tests/support/race_cabinet.h"

#include <benchmark/benchmark.h>

namespace {

using namespace test_support;

// The reference: the machine frame alone.
void BM_RunFrame(benchmark::State& state) {
    auto m = make_end_to_end_board(game::vr::PROFILE.id, race_game());
    for (auto _ : state) m->run_frame();
}
BENCHMARK(BM_RunFrame)->Unit(benchmark::kMicrosecond);

// The same frames recorded with machine events (mode 0: no scenes). A new
// recording every 3000 frames keeps the memory flat.
void BM_RecordedFrame(benchmark::State& state) {
    auto m = make_end_to_end_board(game::vr::PROFILE.id, race_game());
    auto r = std::make_unique<race_replay::race_recorder>(*m, race_replay::race_recording::MAX_BYTES, 0);
    if (!r->start().empty()) state.SkipWithError("start failed");
    for (auto _ : state) {
        if (!r->begin_frame().empty()) state.SkipWithError("begin failed");
        m->run_frame();
        if (!r->complete_frame().empty()) state.SkipWithError("complete failed");
        if (r->recording()->frames.size() == 3000) {
            state.PauseTiming();
            r.reset();
            r = std::make_unique<race_replay::race_recorder>(*m, race_replay::race_recording::MAX_BYTES, 0);
            if (!r->start().empty()) state.SkipWithError("start failed");
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_RecordedFrame)->Unit(benchmark::kMicrosecond);

// One minute of machine frames recorded with scenes (the host's mode 1):
// the scene bytes it took, in MiB, and their share of the limit.
void BM_SceneMinute(benchmark::State& state) {
    constexpr int minute = 3451;  // 57.52 frames a second
    double mib = 0;
    for (auto _ : state) {
        auto m = make_end_to_end_board(game::vr::PROFILE.id, race_game());
        race_replay::race_recorder r(*m, race_replay::race_recording::MAX_BYTES, 1);
        if (!r.start().empty()) state.SkipWithError("start failed");
        for (int i = 0; i < minute; ++i) {
            if (!r.begin_frame().empty() || (m->run_frame(), !r.complete_frame().empty())) {
                state.SkipWithError("recording failed");
                break;
            }
        }
        mib = static_cast<double>(r.recording()->scene_bytes) / (1024.0 * 1024.0);
    }
    state.counters["scene_MiB_per_minute"] = mib;
    state.counters["share_of_512MiB"] = mib / 512.0;
}
BENCHMARK(BM_SceneMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

