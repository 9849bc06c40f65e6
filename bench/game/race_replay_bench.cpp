// A race replay's backward step (the previous frame's scene loaded and its
// picture drawn again, with the followed car's view probed) against one
// forward machine frame of the race test game, at render scale 1; and the
// rival paint's table for a model pair against reading the two models' faces.
#include "blend/render_scene.h"
#include "game/vr/car_bodies.h"
#include "game/vr/game_host.h"
#include "game/vr/race_recorder.h"
#include "game/vr/replay_session.h"
#include "game/vr/vr_game.h"
#include "tests/support/end_to_end_board.h"
#include "tests/support/race_cabinet.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <tuple>

namespace {

using namespace test_support;

// The reference: one machine frame.
void BM_ForwardFrame(benchmark::State& state) {
    auto m = make_end_to_end_board(game::vr::PROFILE.id, race_game());
    for (auto _ : state) m->run_frame();
}
BENCHMARK(BM_ForwardFrame)->Unit(benchmark::kMicrosecond);

// A finished recording handed to the session as the host would.
class bench_support final : public replay_support {
public:
    bool replay_available() override { return true; }
    bool racing() override { return false; }
    bool replay_allowed() override { return true; }
    void capture_frame() override {}
    std::shared_ptr<const race_replay::race_recording> recording(bool) override { return race; }
    void suspend_recording() override {}
    void resume_recording() override {}
    bool restore_start_checkpoint(model1&) override { return false; }
    const std::string& last_message() override { return none; }
    std::unique_ptr<replay_session> make_replay_session(model1& live) override {
        return game::vr::make_replay_session(live, *this);
    }
    std::shared_ptr<const race_replay::race_recording> race;
    std::string none;
};

// The race's frames from its first scene with cars, as the host records them.
std::shared_ptr<const race_replay::race_recording> record_race(model1& m) {
    while (!(game::vr::vr_game_state(m) == 20 && m.replay_scene_ready())) m.run_frame();
    race_replay::race_recorder r(m, race_replay::race_recording::MAX_BYTES, 1);
    if (!r.start().empty()) return nullptr;
    for (int i = 0; i < 50; ++i)
        if (!r.begin_frame().empty() || (m.run_frame(), !r.complete_frame().empty())) return nullptr;
    return r.recording();
}

void BM_BackwardStep(benchmark::State& state) {
    auto live = make_end_to_end_board(game::vr::PROFILE.id, race_game());
    bench_support support;
    support.race = record_race(*live);
    if (!support.race) return state.SkipWithError("no recording");
    auto session = support.make_replay_session(*live);
    constexpr uint64_t frame_ns = 17'384'000;  // a little over one machine frame at 1x
    uint64_t now = 0;
    auto from_the_end = [&] {
        session->stop();
        if (!session->start(true, false, now, false, false).empty() || !session->set_direction(-1, now).empty())
            state.SkipWithError("start failed");
    };
    from_the_end();
    for (auto _ : state) {
        now += frame_ns;
        if (!session->advance(now, true, false, 0.0).empty()) state.SkipWithError("step failed");
        if (session->paused()) {
            state.PauseTiming();
            from_the_end();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_BackwardStep)->Unit(benchmark::kMicrosecond);

// Two bodies of `faces` quads each in the polygon ROM, shaped like a ring
// so that their faces turn every way; every face painted.
struct paint_bodies {
    explicit paint_bodies(int faces) {
        std::vector<uint32_t> w;
        const auto body = [&](float radius, uint32_t flags) {
            const uint32_t start = static_cast<uint32_t>(w.size());
            auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
            for (float v : {radius, 0.0f, 0.0f, radius, 1.0f, 0.0f}) w.push_back(f(v));
            for (int i = 1; i <= faces; ++i) {
                const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(faces);
                const float x = radius * std::cos(a), z = radius * std::sin(a);
                w.push_back(flags);
                for (float v : {std::cos(a), 0.0f, std::sin(a), x, 1.0f, z, x, 0.0f, z}) w.push_back(f(v));
            }
            w.push_back(0);
            return start;
        };
        const uint32_t rival = body(1.0f, 0x201), player = body(1.1f, 0x201);
        end_to_end_game game = race_game();
        game.polygons.clear();
        for (uint32_t v : w)
            for (int b = 0; b < 4; ++b) game.polygons.push_back(static_cast<uint8_t>(v >> (8 * b)));
        machine = make_end_to_end_board(game::vr::PROFILE.id, game);
        machine->render_memories.texture_ram.resize(0xC0000);
        machine->render_memories.texture_ram[0x20] = 31;
        machine->render_memories.texture_ram[0x40] = 19;
        for (auto [at, start, texture] : {std::tuple{0x500200u, rival, 0x40020u}, std::tuple{0x500208u, player, 0x40040u}})
            for (int b = 0; b < 4; ++b) {
                machine->work_ram[at - 0x500000 + b] = static_cast<uint8_t>(start >> (8 * b));
                machine->work_ram[at + 4 - 0x500000 + b] = static_cast<uint8_t>(texture >> (8 * b));
            }
    }
    std::unique_ptr<model1> machine;
    static constexpr uint32_t rival_entry = 0x500200, player_entry = 0x500208;
};

void BM_ReadBodyFaces(benchmark::State& state) {
    paint_bodies b(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(game::vr::car_body::read_body_faces(*b.machine, paint_bodies::rival_entry));
        benchmark::DoNotOptimize(game::vr::car_body::read_body_faces(*b.machine, paint_bodies::player_entry));
    }
}
BENCHMARK(BM_ReadBodyFaces)->Arg(300)->Unit(benchmark::kMicrosecond);

void BM_RivalPaintTable(benchmark::State& state) {
    paint_bodies b(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            game::vr::car_body::build_paint_mapping(*b.machine, paint_bodies::rival_entry, paint_bodies::player_entry));
}
BENCHMARK(BM_RivalPaintTable)->Arg(300)->Unit(benchmark::kMicrosecond);

} // namespace
