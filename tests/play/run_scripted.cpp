// Runs a game's scripted run without a window, as a host that runs checked
// scenarios would: the player's own extracted images of the game (a folder
// of "<region>.bin" files), or with no folder a synthetic machine of that
// game whose program idles. Prints the run's checkpoint lines, its first
// failure and its verdict; exit code 0 when both are empty, 1 otherwise, 2
// for a scenario the game doesn't have.
//
//   run_scripted GAME SCENARIO [--checked] [--seed N] [--frames N]
//                [--images FOLDER] [--record FILE]
//
// --frames stops the run early (an unchecked run has no budget and needs
// it); --record saves the run's inputs as an "M1INPUT" recording, which the
// games' recorded scenarios replay from tests/games/<game>/recordings/.
#include "board/model1.h"
#include "game/registry.h"
#include "host/input_replay.h"
#include "startup/rom_choice.h"
#include "tests/support/scripted_run.h"
#include "tests/support/synthetic_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_scripted GAME SCENARIO [--checked] [--seed N] [--frames N] [--images FOLDER] "
                             "[--record FILE]\n");
        return 2;
    }
    const std::optional<game::id> game_id = game::find(argv[1]);
    if (!game_id) {
        std::fprintf(stderr, "run_scripted: no game \"%s\"\n", argv[1]);
        return 2;
    }
    const std::string scenario = argv[2];
    bool checked = false;
    unsigned seed = 0;
    int frames = 0;
    std::string images, record;
    for (int i = 3; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--checked") == 0) checked = true;
        else if (std::strcmp(argv[i], "--seed") == 0 && has_value) seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--frames") == 0 && has_value) frames = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--images") == 0 && has_value) images = argv[++i];
        else if (std::strcmp(argv[i], "--record") == 0 && has_value) record = argv[++i];
        else {
            std::fprintf(stderr, "run_scripted: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    std::unique_ptr<game::auto_play> run = game::make_auto_play(*game_id, scenario, seed, checked);
    if (!run) {
        std::fprintf(stderr, "run_scripted: %s has no scenario \"%s\"\n", argv[1], scenario.c_str());
        return 2;
    }

    std::unique_ptr<model1> own;
    std::optional<test_support::synthetic_machine> synthetic;
    if (!images.empty()) {
        model1::regions regions;
        regions.game_id = *game_id;
        load_roms_from_files(regions, images, *game_id);
        own = std::make_unique<model1>(std::move(regions));
        own->reset();
    } else {
        synthetic.emplace(*game_id);
    }
    model1& m = own ? *own : synthetic->machine();

    input_recording_session session;
    session.path = record;
    session.game_id = std::string(*game_id);
    session.active = !record.empty();
    // The recorder takes each frame's inputs as the driver left them in the
    // latches, just before the frame runs, as the program's loop does.
    struct recording_driver final : game::auto_play {
        game::auto_play& inner;
        input_recording_session& session;
        model1& machine;
        recording_driver(game::auto_play& d, input_recording_session& s, model1& m) : inner(d), session(s), machine(m) {}
        void prepare_machine(model1& mm) override { inner.prepare_machine(mm); }
        input_frame frame_inputs(int n) override { return inner.frame_inputs(n); }
        input_frame machine_inputs(int n, model1& mm) override {
            const input_frame in = inner.machine_inputs(n, mm);
            test_support::apply_driver_inputs(mm, in);
            record_input_frame(session, mm);
            return in;
        }
        std::string check_frame(int n, model1& mm) override { return inner.check_frame(n, mm); }
        std::string verdict() override { return inner.verdict(); }
        int frame_budget() override { return inner.frame_budget(); }
    } driver(*run, session, m);

    const test_support::scripted_run_result r = test_support::run_scripted(driver, m, frames);
    if (session.active) save_input_recording(session, m, "run_scripted");
    std::printf("run_scripted: %s \"%s\": %d frames, failure \"%s\", verdict \"%s\"\n", argv[1], scenario.c_str(),
                r.frames_run, r.failure.c_str(), r.verdict.c_str());
    return r.failure.empty() && r.verdict.empty() ? 0 : 1;
}
