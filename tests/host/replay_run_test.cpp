// The program's loop records a whole race of the race test game: the
// finished recording is complete, and each frame's scene loads on a
// playback machine with its frame counter and RAM hash.
#include "blend/render_scene.h"
#include "board/machine_inputs.h"
#include "game/vr/game_host.h"
#include "game/vr/race_recorder.h"
#include "game/vr/vr_game.h"
#include "host/audio_out.h"
#include "host/game_worker.h"
#include "host/loop_switches.h"
#include "host/recompile.h"
#include "host/single_cabinet.h"
#include "rec/runtime.h"
#include "tests/support/end_to_end_board.h"
#include "tests/support/build_paths.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

namespace {

using namespace test_support;

// Whole frames on the main thread, blended pictures with the next frame run
// on the game worker, and the V60 program recompiled as the program runs it.
enum class frames_on { main_thread, worker, recompiled };
// The parameter alone picks how the frames are run; the fixture holds no state, so each case
// builds its own machine, host and loop.
class ReplayRun : public ::testing::TestWithParam<frames_on> {};

TEST_P(ReplayRun, TheLoopRecordsEveryRace) {
    // Only the worker case blends. The recompiled case runs whole frames, so a failure there
    // points at the native code and not at the blending.
    const bool blended = GetParam() == frames_on::worker;
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
    end_to_end_options o;
    o.vr_race = true;
    // Kept for the whole test, because the playback machine below is built from the same program
    // and polygon images.
    const end_to_end_game race = build_end_to_end_game_with(o);
    auto machine = make_end_to_end_board(game::vr::PROFILE.id, race);
    machine->set_smooth(blended);
    // The order matters: recompile_game needs the attached CPU, and the reset must be followed by
    // a second attach, which starts the coroutine over so that it doesn't resume in code from
    // before the reset.
    if (GetParam() == frames_on::recompiled) {
        rec::attach(machine->cpu, game::vr::PROFILE.id);
        ASSERT_TRUE(recompile_game(*machine, test_support::source_path("assets/games/vr/vr_map.txt")));
        machine->v60_slice_runner = [](int cycles) { rec::run(cycles); };
        machine->reset();
        rec::attach(machine->cpu, game::vr::PROFILE.id);
    }
    std::unique_ptr<game_host> host = make_game_host();
    // The cabinet keeps this variable's address, so it has to outlive the loop.
    bool pc_play_style = true;
    cabinet_context cabinet;
    cabinet.machine = machine.get();
    cabinet.pc_play_style = &pc_play_style;
    cabinet.settings_changed = [] {};
    cabinet.after_state_restore = [] {};
    cabinet.replay_allowed = host->replay() != nullptr;
    ASSERT_TRUE(host->attach(cabinet));
    loop_switches switches;
    switches.hidden = true;
    switches.step_hz = 60;
    // About one machine frame a pass: through the first race and into the
    // attract mode after it.
    switches.quit_after = static_cast<int>(end_to_end_race_cycle + 20);
    audio_output audio;
    game_worker worker;
    worker_create(worker);
    bool changed = false;
    cabinet_loop loop{*machine, *host, nullptr, audio, worker, switches, nullptr, nullptr, nullptr, "",
                      nullptr, &changed, &cabinet, nullptr, 0, {}};
    const cabinet_run run = run_single_cabinet(loop);
    worker_stop(worker);
    SDL_Quit();
    // Detached only where it was attached, and while the machine still exists.
    if (GetParam() == frames_on::recompiled) rec::detach(machine->cpu);
    ASSERT_GT(run.frames, end_to_end_race_over) << "the run reached the race's end";
    if (blended) {
        // More than half of the machine frames must have been started early, before the present or
        // from the composition; otherwise the case would pass without really using the worker.
        EXPECT_GT(run.early_before_present + run.early_from_composition, run.frames / 2) << "on the worker";
    }

    replay_support& replay = *host->replay();
    EXPECT_EQ(replay.last_message(), "");
    const auto done = replay.recording(true);
    // An assertion that stops the test, since everything below reads through this pointer.
    ASSERT_NE(done, nullptr) << "the race ended in a complete recording";
    EXPECT_TRUE(replay.replay_available());
    EXPECT_GT(done->frames.size(), end_to_end_race_end - end_to_end_race_running) << "the race's frames";

    model1::regions r;
    r.images[model1::regions::maincpu] = race.program;
    r.images[model1::regions::polygons] = race.polygons;
    r.game_id = game::vr::PROFILE.id;
    // Set before the regions are moved into the machine, which is given just the program and the
    // polygons and is never run here: its state comes from loaded scenes.
    r.playback_machine = true;
    model1 playback(std::move(r));
    playback.reset();
    ASSERT_EQ(playback.load_render_scene(*done->initial_scene), "");
    // The initial scene is the state before the first recorded frame, so its counter equals that
    // frame's number.
    EXPECT_EQ(playback.frame_number, done->frames.front().frame);
    for (std::size_t i = 0; i < done->frames.size(); ++i) {
        const race_replay::replay_frame& f = done->frames[i];
        if (i > 0) {
            EXPECT_EQ(f.frame, done->frames[i - 1].frame + 1) << "one record a machine frame";
        }
        ASSERT_NE(f.scene, nullptr) << f.frame;
        ASSERT_EQ(playback.load_render_scene(*f.scene), "") << f.frame;
        // A record's scene is the state after its frame. If the first record is frame 100, the
        // initial scene reads 100, this scene reads 101, and the next record must be frame 101.
        EXPECT_EQ(playback.frame_number, f.frame + 1);
        // Hashed from the playback machine after the load, so a match shows that the scene brought
        // back the RAM the hash covers.
        EXPECT_EQ(recording_ram_hash(playback), f.hash) << f.frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, ReplayRun,
                         ::testing::Values(frames_on::main_thread, frames_on::worker, frames_on::recompiled),
                         [](const ::testing::TestParamInfo<frames_on>& i) {
                             // These become the test name's suffix, so they must be unique and
                             // free of spaces and punctuation.
                             return i.param == frames_on::main_thread ? "MainThread"
                                    : i.param == frames_on::worker    ? "Worker"
                                                                      : "Recompiled";
                         });

} // namespace
