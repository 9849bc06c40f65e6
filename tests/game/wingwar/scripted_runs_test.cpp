// Wing War's scripted runs on synthetic machines: idle I/O board and TGP
// programs give the low-level states the boot check looks for, and the
// picture's 3D draw count is set frame by frame as a game would leave it.
#include "game/wingwar/scripted_runs.h"

#include "board/model1.h"
#include "game/registry.h"
#include "tests/support/synthetic_machine.h"
#include "tests/tgp/mb86233_asm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using test_support::synthetic_machine;

const std::string no_io_board = "Wing War script requires the Advanced I/O board ROM";
const std::string no_tgp = "Wing War script requires the real TGP program";
const std::string unhandled = "Wing War script encountered an unhandled TGP call";
const std::string no_handshake = "Wing War boot did not complete the I/O board handshake";
const std::string no_geometry = "Wing War boot did not reach sustained geometry submission";
const std::string ended = "Wing War script ended before its boot/attract checkpoint";
const std::string attract_stalled = "Wing War attract run did not sustain geometry submission";

// A TGP program that takes every word the V60 sends and waits for the next;
// with `unknown`, an instruction of a class the core doesn't model follows
// each word.
std::vector<uint8_t> idle_tgp_program(bool unknown) {
    using namespace mb86233_asm;
    std::vector<uint32_t> code = {ldi(R_B0, 0x780), ldi(R_B1, 0x100), load(R_A, based(0))};
    if (unknown) code.push_back(3u << 26);
    code.push_back(br(C_ALWAYS, JUMP, 2));
    std::vector<uint8_t> image(8192);
    std::memcpy(image.data(), code.data(), code.size() * 4);
    return image;
}

struct machine_state {
    bool advanced_io = true;
    bool standard_io = false;
    bool tgp_program = true;
    bool unknown_instruction = false;
    bool tgp_ran = true;    // the V60 sent the TGP a word
    bool board_ran = true;  // a frame ran, and the I/O board's Z80 with it
    bool handshake = true;  // "SEGA" at byte 0x1A of the I/O window
};

synthetic_machine machine_in(const machine_state& s) {
    test_support::synthetic_machine_options o;
    o.advanced_io_board = s.advanced_io;
    o.io_board = s.standard_io;
    if (s.tgp_program) o.tgp_program = idle_tgp_program(s.unknown_instruction);
    synthetic_machine m("wingwar", std::move(o));
    if (s.board_ran) m->run_frame();
    if (s.tgp_ran) m.tgp_word(0x3F800000);
    if (s.handshake) std::memcpy(m->io_window_ram + 0x1A, "SEGA", 4);
    return m;
}

struct run_result {
    int last = 0;  // the last frame checked
    std::string failure;
    std::string verdict;
};

// Checks frames 1 to `frames` as a host would after each frame; `drew`
// says whether the frame's picture drew 3D objects.
run_result check(game::auto_play& run, model1& m, int frames, const std::function<bool(int)>& drew) {
    run_result r;
    for (int n = 1; n <= frames && r.failure.empty(); ++n) {
        m.drawn_3d_objects = drew(n) ? 3 : 0;
        r.failure = run.check_frame(n, m);
        r.last = n;
    }
    r.verdict = run.verdict();
    return r;
}

std::unique_ptr<game::auto_play> driver(const std::string& scenario, bool checked = true) {
    auto d = game::make_auto_play("wingwar", scenario, 99, checked);
    EXPECT_NE(d, nullptr) << scenario;
    return d;
}

const auto always = [](int) { return true; };

TEST(WingwarScriptedRuns, ScenarioNamesAndInputs) {
    for (const char* known : {"", "attract", "boot"}) EXPECT_NE(driver(known), nullptr) << '"' << known << '"';
    for (const char* unknown : {"Attract", "BOOT", "boot ", " boot", "attract\t", "Complete", "recording "})
        EXPECT_EQ(game::wingwar::make_auto_play(unknown, 0, true), nullptr) << '"' << unknown << '"';
    auto d = driver("attract");
    for (int n : {1, 700, 5000}) {
        const input_frame f = d->frame_inputs(n);
        const input_frame expected{.buttons = {0, 0, 0}, .analog = {128, 128, 1, -1, -1, -1, -1, -1}, .cheats = 0};
        EXPECT_EQ(f.buttons, expected.buttons) << n;
        EXPECT_EQ(f.analog, expected.analog) << n;
        EXPECT_EQ(f.cheats, 0u) << n;
    }
}

TEST(WingwarScriptedRuns, BootChecksOnFixtureStates) {
    const struct Case {
        const char* name;
        machine_state state;
        int geometry_frames;  // of frames 1-700, the first ones
        std::string failure;
        int failing_frame;
    } cases[] = {
        {"everything in place", {}, 700, "", 0},
        {"no low-level I/O board", {.advanced_io = false}, 700, no_io_board, 1},
        {"the TGP at high level", {.tgp_program = false, .tgp_ran = false}, 700, no_tgp, 1},
        {"an unhandled TGP call", {.unknown_instruction = true}, 700, unhandled, 1},
        {"no SEGA at 0x1A", {.handshake = false}, 700, no_handshake, 700},
        {"the standard board only", {.advanced_io = false, .standard_io = true}, 700, no_geometry, 700},
        {"the I/O board never ran", {.board_ran = false}, 700, no_geometry, 700},
        {"the TGP never ran", {.tgp_ran = false}, 700, no_geometry, 700},
        {"99 geometry frames", {}, 99, no_geometry, 700},
        {"100 geometry frames", {}, 100, "", 0},
    };
    for (const Case& c : cases) {
        synthetic_machine m = machine_in(c.state);
        auto run = driver("boot");
        const run_result r = check(*run, m.machine(), 700, [&](int n) { return n <= c.geometry_frames; });
        EXPECT_EQ(r.failure, c.failure) << c.name;
        if (!c.failure.empty()) {
            EXPECT_EQ(r.last, c.failing_frame) << c.name;
            EXPECT_EQ(r.verdict, ended) << c.name;
        } else {
            EXPECT_EQ(r.verdict, "") << c.name;
        }
    }
}

TEST(WingwarScriptedRuns, TheBoardRecordsWhatTheTgpProgramAskedThatTheCoreDoesNotModel) {
    synthetic_machine m = machine_in({.unknown_instruction = true});
    m.tgp_word(1);
    m.tgp_word(2);
    EXPECT_EQ(m->unhandled_tgp_calls, std::vector<std::string>{"unimplemented opcode type 03 (3)"})
        << "one line per kind, however often it is met";
    EXPECT_TRUE(machine_in({}).machine().unhandled_tgp_calls.empty());
}

TEST(WingwarScriptedRuns, AttractNeedsAHundredLateGeometryFrames) {
    for (int late : {99, 100}) {
        synthetic_machine m = machine_in({});
        auto run = driver("attract");
        EXPECT_EQ(run->frame_budget(), 7200);
        // Geometry all through the boot, then only `late` frames after it.
        const run_result r = check(*run, m.machine(), 7200, [&](int n) { return n <= 700 + late; });
        EXPECT_EQ(r.failure, "") << late;
        EXPECT_EQ(r.verdict, late >= 100 ? "" : attract_stalled) << late;
    }
}

TEST(WingwarScriptedRuns, RunsStoppedEarlyAndUncheckedRuns) {
    for (const char* scenario : {"boot", "attract", ""}) {
        synthetic_machine m = machine_in({});
        auto run = driver(scenario);
        const run_result r = check(*run, m.machine(), 699, always);
        EXPECT_EQ(r.failure, "") << scenario;
        EXPECT_EQ(r.verdict, ended) << scenario;
    }
    {
        // Past the boot checkpoint but short of the attract budget.
        synthetic_machine m = machine_in({});
        auto run = driver("attract");
        EXPECT_EQ(check(*run, m.machine(), 7199, always).verdict, ended);
    }
    EXPECT_EQ(driver("boot")->frame_budget(), 700);
    for (const char* scenario : {"boot", "attract"}) {
        synthetic_machine bare = machine_in({.advanced_io = false, .tgp_program = false, .tgp_ran = false});
        auto run = driver(scenario, false);
        EXPECT_EQ(run->frame_budget(), 0) << scenario;
        const run_result r = check(*run, bare.machine(), 800, [](int) { return false; });
        EXPECT_EQ(r.failure, "") << scenario;
        EXPECT_EQ(r.verdict, "") << scenario;
    }
}

} // namespace
