// Star Wars Arcade's scripted runs: the open-loop inputs as tables, the
// wandering pilot against an independent generator, the gunner's aim on
// synthetic pictures, and the checks driven by RAM timelines on a synthetic
// machine: every checkpoint line, every failure text, verdicts and budgets.
#include "game/swa/scripted_runs.h"

#include "board/model1.h"
#include "game/registry.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using test_support::synthetic_machine;

// One machine for every case: the checks only read its RAM and picture,
// which each case sets afresh, and nothing here runs a frame.
model1& machine() {
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    // Whatever a case writes stays there for the next one: play() resets the RAM but not the
    // picture, and aim_on() replaces the picture but not the RAM.
    static synthetic_machine shared("swa");
    return shared.machine();
}

// EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value. An
// unknown scenario is therefore reported here while the caller still receives the null pointer.
std::unique_ptr<game::auto_play> driver(const std::string& scenario, bool checked = true, unsigned seed = 0) {
    auto d = game::make_auto_play("swa", scenario, seed, checked);
    EXPECT_NE(d, nullptr) << scenario;
    return d;
}

// ---- Inputs ----

TEST(SwaScriptedRuns, ScenarioNames) {
    // The empty name is a valid scenario of its own, the plain run most cases below use.
    for (const char* known : {"", "gunner", "training", "continue", "progression"})
        EXPECT_NE(game::swa::make_auto_play(known, 0, true), nullptr) << '"' << known << '"';
    // Names are matched whole: a capital letter or a space at either end makes them unknown, and
    // the result is null rather than a fallback to the plain run.
    for (const char* unknown : {"Gunner", "gunner ", " training", "rebel", "CONTINUE"})
        EXPECT_EQ(game::swa::make_auto_play(unknown, 0, true), nullptr) << '"' << unknown << '"';
}

TEST(SwaScriptedRuns, BeforeTheCreditOnlyTheSticksAreCentred) {
    auto d = driver("");
    // Frame 1299 is the last one before the first coin press, which the next test finds at 1300.
    for (int n = 1; n <= 1299; ++n) {
        const input_frame f = d->frame_inputs(n);
        // Starting from a default input_frame and comparing whole button and analog sets also
        // catches a stray press or a driven throttle or gunner axis.
        input_frame expected;
        expected.analog[0] = expected.analog[1] = 127;
        ASSERT_EQ(f.buttons, expected.buttons) << "frame " << n;
        ASSERT_EQ(f.analog, expected.analog) << "frame " << n;
        ASSERT_EQ(f.cheats, 0u) << "frame " << n;
    }
}

TEST(SwaScriptedRuns, OpenLoopInputsBeforeFlight) {
    // The marker can't be -1, because -1 is a value the table really expects on the throttle and
    // gunner axes.
    constexpr int none = -2;  // the value isn't looked at
    // Each row gives the inputs expected at one frame. Neighbouring rows often sit on both sides
    // of an edge, such as the start button still held at 1565 and released at 1566.
    const struct Case {
        const char* scenario;
        int frame;
        int system;  // button byte 0
        int pilot_y, throttle, gunner_x, gunner_y;
    } cases[] = {
        {"", 1300, 0x01, 127, -1, -1, -1},
        {"", 1303, 0x01, 127, -1, -1, -1},
        {"", 1306, 0x00, 127, -1, -1, -1},
        {"", 1345, 0x01, 127, -1, -1, -1},
        {"", 1383, 0x00, 127, -1, -1, -1},  // the third coin is the gunner's
        {"gunner", 1383, 0x01, 127, -1, 127, 127},
        {"", 1400, 0x10, 127, -1, -1, -1},
        {"", 1495, 0x10, 127, -1, -1, -1},
        {"", 1565, 0x10, 127, -1, -1, -1},
        {"", 1566, 0x00, 127, -1, -1, -1},
        {"training", 1510, 0x00, 227, -1, -1, -1},
        {"training", 1540, 0x00, 127, -1, -1, -1},
        {"", 1510, 0x00, 127, -1, -1, -1},
        {"gunner", 1420, 0x00, 227, -1, 127, 127},
        {"gunner", 1469, 0x00, 227, -1, 127, 127},
        {"gunner", 1599, 0x00, 127, -1, 127, 127},
        {"progression", 1599, 0x00, 127, -1, 127, 127},
        // The gunner's sweep: left, right, up, down for 120 frames each.
        {"gunner", 3700, none, none, none, 27, 127},
        {"gunner", 3819, none, none, none, 27, 127},
        {"gunner", 3820, none, none, none, 227, 127},
        {"gunner", 3940, none, none, none, 127, 27},
        {"gunner", 4060, none, none, none, 127, 227},
        {"gunner", 4180, none, none, none, 27, 127},
    };
    // A new driver for each row, asked for that single frame: the inputs must follow from the
    // frame number alone, without the earlier frames having been played.
    for (const Case& c : cases) {
        auto d = driver(c.scenario);
        const input_frame f = d->frame_inputs(c.frame);
        const std::string name = std::string(c.scenario) + " frame " + std::to_string(c.frame);
        if (c.system != none) {
            EXPECT_EQ(f.buttons[0], c.system) << name;
        }
        // From frame 1600 on the pilot wanders and fires, so a centred X and released player
        // buttons can be demanded only before that.
        if (c.frame < 1600) {
            EXPECT_EQ(f.analog[0], 127) << name;
            EXPECT_EQ(f.buttons[1], 0) << name;
        }
        if (c.pilot_y != none) {
            EXPECT_EQ(f.analog[1], c.pilot_y) << name;
        }
        if (c.throttle != none) {
            EXPECT_EQ(f.analog[2], c.throttle) << name;
        }
        // The gunner axes have no "not looked at" case, so every row must state them. The sweep
        // repeats after 480 frames: 4180 gives the same 27 as 3700.
        EXPECT_EQ(f.analog[4], c.gunner_x) << name;
        EXPECT_EQ(f.analog[5], c.gunner_y) << name;
    }
}

// The generator as the scenario describes it, written apart from the driver.
struct wander_model {
    // Unsigned 32-bit, so the multiplications below wrap modulo 2^32; the sequence depends on that
    // wrap.
    uint32_t state;
    // Zero makes the first call draw at once, whichever frame it is given.
    int next = 0;
    // Index 0 is stick X and 1 is stick Y; both start at the centre, so the pilot holds still
    // until the first draw.
    int target[2] = {127, 127};
    int position[2] = {127, 127};
    int throttle = 60;

    // The added 1 keeps seed 0 from starting the generator at 0: it starts at 1 instead.
    explicit wander_model(unsigned seed) : state(seed * 0x9E3779B1u + 1u) {}
    // Advances the state and returns the new value, so every call counts. One draw more or less
    // shifts everything that follows.
    uint32_t draw() { return state = state * 1103515245u + 12345u; }
    // To be called once for each frame in ascending order, since position carries over. The order
    // of draws is part of the behaviour: X, Y, the throttle question, the throttle value only if
    // the answer was yes, then the wait. A renewal thus uses four or five draws.
    void frame(int n) {
        if (n >= next) {
            // The upper 16 bits modulo 201 give 0 to 200, so targets lie between 27 and 227, 100
            // to either side of the centre.
            target[0] = int((draw() >> 16) % 201) + 27;
            target[1] = int((draw() >> 16) % 201) + 27;
            // One remainder in three changes the throttle, to a value from 28 to 128; otherwise
            // the old one stays.
            if ((draw() >> 16) % 3 == 0) throttle = int((draw() >> 16) % 101) + 28;
            // The next targets come 60 to 119 frames later.
            next = n + 60 + int((draw() >> 16) % 60);
        }
        // Each frame covers an eighth of the remaining distance, truncated towards zero: a
        // difference of 100 moves the stick 12, one of -20 moves it -2, and anything from -7 to 7
        // leaves it where it is. The stick can therefore stop short of its target.
        for (int a = 0; a < 2; ++a) {
            const int d = target[a] - position[a];
            position[a] += d < 0 ? -(-d / 8) : d / 8;
        }
    }
};

TEST(SwaScriptedRuns, ThePilotWandersAsTheGeneratorDrawsAndNeverOvershoots) {
    // The seeds cover the generator starting at 1, an ordinary value, and one whose product with
    // the multiplier overflows 32 bits.
    for (unsigned seed : {0u, 1u, 0xDEADBEEFu}) {
        auto d = driver("", true, seed);
        wander_model model(seed);
        int stuck = 0;
        for (int n = 1600; n <= 4000; ++n) {
            // Taken before the model steps, because the bounds below need the position the stick
            // is leaving.
            const int before[2] = {model.position[0], model.position[1]};
            model.frame(n);
            const input_frame f = d->frame_inputs(n);
            ASSERT_EQ(f.analog[0], model.position[0]) << "seed " << seed << " frame " << n;
            ASSERT_EQ(f.analog[1], model.position[1]) << "seed " << seed << " frame " << n;
            ASSERT_EQ(f.analog[2], model.throttle) << "seed " << seed << " frame " << n;
            for (int a = 0; a < 2; ++a) {
                // The target is read after the step, so on a frame that draws new targets the
                // bounds already use the new ones, as the movement does.
                const int low = std::min(before[a], model.target[a]), high = std::max(before[a], model.target[a]);
                ASSERT_TRUE(f.analog[a] >= low && f.analog[a] <= high) << "overshoot, seed " << seed << " frame " << n;
                // Counts the frames on which truncation holds the stick off its target, so that
                // the check after the loop can show this branch was really exercised.
                if (std::abs(model.target[a] - before[a]) < 8 && model.target[a] != before[a]) {
                    ASSERT_EQ(f.analog[a], before[a]) << "a difference below 8 doesn't move it, frame " << n;
                    ++stuck;
                }
            }
            // Fire: the pilot's laser on frames with bit 3, a torpedo every 300.
            EXPECT_EQ(f.buttons[1] & 1, (n & 8) ? 1 : 0) << n;
            // Held for six frames at a time: 1600 to 1605, then 1900 to 1905, and so on.
            EXPECT_EQ((f.buttons[1] >> 1) & 1, (n - 1600) % 300 <= 5 ? 1 : 0) << n;
        }
        EXPECT_GT(stuck, 0) << "the runs include differences the eighth truncates to 0";
    }
    // Seed 0 starts the generator at 1.
    auto d = driver("", true, 0);
    // Worked through: the first draw is 1103527590, its upper half 16838, and 16838 % 201 = 155,
    // so the target is 182. That is 55 from the centre, 55 / 8 = 6, and the stick reads 133.
    EXPECT_EQ(d->frame_inputs(1600).analog[0], 127 + (int((1103515245u + 12345u) >> 16) % 201 + 27 - 127) / 8);
}

TEST(SwaScriptedRuns, AWanderDifferenceOfMinusSevenDoesNotMove) {
    // Find a seed whose first target lies 1 to 7 below the centre on some
    // axis, from the generator alone, and watch that axis stay.
    for (unsigned seed = 0; seed < 5000; ++seed) {
        // The model only picks the seed; the expected value below is the plain number 127.
        wander_model model(seed);
        model.frame(1600);
        for (int a = 0; a < 2; ++a) {
            const int diff = model.target[a] - 127;
            // Only exactly -7 is taken, because it separates division from shifting: -7 / 8 is 0,
            // while an arithmetic shift right by 3 would give -1 and move the stick to 126.
            if (diff != -7) continue;
            auto d = driver("", true, seed);
            EXPECT_EQ(d->frame_inputs(1600).analog[a], 127) << "seed " << seed;
            // The second frame has the same target, as new ones are at least 60 frames away, so
            // the stick must stay put again.
            EXPECT_EQ(d->frame_inputs(1601).analog[a], 127) << "seed " << seed;
            return;
        }
    }
    // Without this the test would pass without having checked anything if no seed qualified.
    FAIL() << "no seed below 5000 gives a first target of 120";
}

TEST(SwaScriptedRuns, AimFormulasClampAtTheirEdges) {
    // Each `at` serves as a column for x and as a row for y, so the two expectations in a row are
    // independent. Column 248 and row 191 give the centred 127. Both values fall as the position
    // grows and are held within 27 to 227.
    const struct {
        int at, x, y;
    } cases[] = {
        {96, 227, 227},   // both formulas would give 229
        {97, 227, 227},
        {98, 227, 227},
        {104, 227, 220},  // x: 229 by the formula
        {105, 227, 219},
        {106, 227, 218},
        {191, 167, 127},
        {248, 127, 65},
        {284, 101, 27},
        {285, 100, 27},   // y: 25 by the formula
        {286, 100, 27},
        {389, 27, 27},
        {391, 27, 27},    // x: 25 by the formula
    };
    for (const auto& c : cases) {
        EXPECT_EQ(game::swa::aim_stick_x(c.at), c.x) << "column " << c.at;
        EXPECT_EQ(game::swa::aim_stick_y(c.at), c.y) << "row " << c.at;
    }
}

// A progression driver's gunner stick after it looked at `picture` at
// frame 3301 (the first frame it aims).
std::pair<int, int> aim_on(const bitmap_rgb32& picture) {
    machine().frame_picture = picture;
    // A new driver for each picture, so no aim from an earlier picture can be kept.
    auto d = driver("progression");
    const input_frame f = d->machine_inputs(3301, machine());
    return {f.analog[4], f.analog[5]};
}

TEST(SwaScriptedRuns, TheGunnerAimsAtTheNearestBlueTarget) {
    // Pixels read as 0xAARRGGBB: the case named "blue 99" is 0xFF000063, with 99 in the lowest
    // byte.
    constexpr uint32_t black = 0xFF000000u, blue = 0xFF2040F0u;
    // The rows pin the edges of the search. Columns 104 and 390 and rows 74 and 275 are outside,
    // while (105, 75) is found. A target needs blue of at least 100, and equality passes in both
    // ratios: blue 150 against red 100 is 300 = 300, against red 101 it is 300 < 303; against
    // green 125 it is 750 = 750, against 126 it is 750 < 756.
    const struct Case {
        const char* name;
        std::vector<std::array<int, 2>> targets;  // {column j, row i} of the 496 x 384 grid
        uint32_t colour;
        int j, i;  // where the aim should be
    } cases[] = {
        {"no target", {}, blue, 248, 191},
        {"one target", {{300, 120}}, blue, 300, 120},
        {"of two the nearer wins", {{300, 120}, {250, 200}}, blue, 250, 200},
        {"of two at one distance the first in rows wins", {{248, 201}, {248, 181}}, blue, 248, 181},
        {"outside the grid", {{104, 191}, {248, 74}, {390, 191}, {248, 275}}, blue, 248, 191},
        {"the grid's corners", {{105, 75}}, blue, 105, 75},
        {"blue 99 is no target", {{300, 120}}, 0xFF000063u, 248, 191},
        {"blue 100 is", {{300, 120}}, 0xFF000064u, 300, 120},
        {"red: 2 blue = 3 red is", {{300, 120}}, 0xFF640096u, 300, 120},
        {"red: 2 blue < 3 red isn't", {{300, 120}}, 0xFF650096u, 248, 191},
        {"green: 5 blue = 6 green is", {{300, 120}}, 0xFF007D96u, 300, 120},
        {"green: 5 blue < 6 green isn't", {{300, 120}}, 0xFF007E96u, 248, 191},
    };
    // Every case runs at 496 x 384 and at twice that size, and must give the same aim, as targets
    // are expressed in grid positions rather than pixels.
    for (const Case& c : cases)
        for (int scale : {1, 2}) {
            bitmap_rgb32 picture(496 * scale, 384 * scale, black);
            // A single pixel is lit for each target, at twice the column and row when the scale is
            // 2; the other pixels of its 2 x 2 block stay black.
            for (const auto& [j, i] : c.targets) picture.at(j * scale, i * scale) = c.colour;
            const auto [x, y] = aim_on(picture);
            const std::string name = std::string(c.name) + " at scale " + std::to_string(scale);
            // The expectation goes through the same stick formulas as the driver, so a failure
            // here points to the choice of target. The formulas have their own test above.
            EXPECT_EQ(x, game::swa::aim_stick_x(c.j)) << name;
            EXPECT_EQ(y, game::swa::aim_stick_y(c.i)) << name;
        }
    // Nothing to look at: the centre.
    EXPECT_EQ(aim_on(bitmap_rgb32{}), std::make_pair(127, 127));
}

// The calls share one driver and must stay in frame order, because the aim found at one look is
// carried to the frames after it.
TEST(SwaScriptedRuns, TheGunnerAimsEveryFourthFrameFromFrame3301) {
    model1& m = machine();
    m.frame_picture = bitmap_rgb32(496, 384, 0xFF000000u);
    m.frame_picture.at(300, 120) = 0xFF0000FFu;
    auto d = driver("progression");
    // 3297 is a multiple of four frames before the first look, so it shows that the start at 3301
    // matters as well as the rhythm.
    EXPECT_EQ(d->machine_inputs(3297, m).analog[4], 127) << "not yet";
    EXPECT_EQ(d->machine_inputs(3300, m).analog[4], 127) << "not yet";
    const input_frame aimed = d->machine_inputs(3301, m);
    EXPECT_EQ(aimed.analog[4], game::swa::aim_stick_x(300));
    EXPECT_EQ(aimed.analog[5], game::swa::aim_stick_y(120));
    EXPECT_EQ(aimed.analog[2], 28);
    // The target is removed after the look at 3301. The aim must survive 3302 and return to the
    // centre at 3305, which shows that the picture is read only on the looks.
    m.frame_picture.at(300, 120) = 0xFF000000u;
    EXPECT_EQ(d->machine_inputs(3302, m).analog[4], game::swa::aim_stick_x(300)) << "kept between looks";
    EXPECT_EQ(d->machine_inputs(3305, m).analog[4], 127) << "the next look finds nothing";
    EXPECT_EQ(d->frame_inputs(3330).buttons[1], 15) << "every 90 frames all four buttons";
    // Six frames later bits 1 and 3 are released, leaving bits 0 and 2. Frame 3336 has bit 3 set,
    // which is when the pilot's laser bit is pressed in the plain run too.
    EXPECT_EQ(d->frame_inputs(3336).buttons[1], 5);
}

// ---- Checks on RAM timelines ----

constexpr uint32_t none = 0xFFFFFFFFu;
// Two bytes of the 0xFF that play() fills the RAM with. The checkpoint lines print a time of 0 for
// it, just as they print 0 for a score of `none`.
constexpr uint16_t no_clock = 0xFFFF;

// The game's RAM as the checks read it, written straight into the machine.
struct swa_ram {
    // A reference to the shared machine: the writes land where check_frame reads, and there is no
    // copy to write back.
    model1& m;
    // Takes addresses as the game sees them, with backup_ram starting at 0x400000; anything below
    // that would wrap the index.
    void byte(uint32_t address, uint8_t v) { m.backup_ram[address - 0x400000] = v; }
    // Low byte first: a clock of 5400, 0x1518, puts 0x18 at 0x40F334 and 0x15 at 0x40F335.
    void half(uint32_t address, uint16_t v) { byte(address, uint8_t(v)), byte(address + 1, uint8_t(v >> 8)); }
    void word(uint32_t address, uint32_t v) { half(address, uint16_t(v)), half(address + 2, uint16_t(v >> 16)); }
    void mode(uint8_t mode, uint8_t sub) { byte(0x40F008, mode), byte(0x40F009, sub); }
    // The clock runs at 30 counts a second: 5400 is printed as 180 and 5399 as 179, the fraction
    // being dropped.
    void clock(uint16_t c) { half(0x40F334, c); }
    // Scores are packed decimal, one digit in each four bits, so 0x1500 stands for 1500 points.
    void scores(uint32_t pilot, uint32_t gunner) { word(0x40F410, pilot), word(0x40F510, gunner); }
    void credits(uint8_t c) { byte(0x40F0E0, c); }
    // The casts keep the two's complement bits, so negative positions survive the trip through
    // unsigned halves.
    void aim(int16_t x, int16_t y) { half(0x40F340, uint16_t(x)), half(0x40F342, uint16_t(y)); }
    // Ten entries of 8 bytes, ending at 0x40F150, exactly where the crew table starts. Only the
    // score word is written; the other four bytes of an entry are left alone.
    void pilot_entry(int e, uint32_t score) { word(0x40F100 + 8 * e, score); }
    // Ten entries of 12 bytes, so both tables together fill 200 bytes from 0x40F100.
    void crew_entry(int e, uint32_t score) { word(0x40F150 + 12 * e, score); }
};

// One frame of a timeline. The frames between two steps are never given to the driver, so steps
// must be listed in ascending order and a checkpoint can only be reported on a listed frame.
struct step {
    int frame;
    std::function<void(swa_ram&)> change;
};

// What a run produced. After a failure the lines and inputs end with the failing step, while the
// verdict is still filled in.
struct outcome {
    std::string lines;    // the checkpoint lines
    std::string failure;  // the first failure text
    std::string verdict;
    std::vector<input_frame> inputs;  // machine_inputs of each step's frame
};

// Runs the steps' frames on a synthetic machine: each step changes the RAM,
// then the driver gives that frame's inputs and checks it.
outcome play(const std::string& scenario, const std::vector<step>& steps, bool checked = true) {
    model1& m = machine();
    // Restores the whole RAM, since the machine is shared and the previous case left its scores
    // and rankings there.
    std::fill(m.backup_ram.begin(), m.backup_ram.end(), 0xFF);  // as the board starts it
    swa_ram ram{m};
    // The timeline starts from attract mode with no credits, clock, scores or rankings; steps only
    // need to state what changes.
    ram.mode(1, 0);
    ram.credits(0);
    ram.clock(no_clock);
    ram.scores(none, none);
    for (int e = 0; e < 10; ++e) ram.pilot_entry(e, none), ram.crew_entry(e, none);
    auto d = driver(scenario, checked);
    outcome o;
    // Empties the buffer first, so text printed before this point can't end up among the captured
    // lines.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    for (const step& st : steps) {
        st.change(ram);
        // Inputs are asked for before the check, so whatever check_frame notes on this frame can
        // influence the inputs of later steps only.
        o.inputs.push_back(d->machine_inputs(st.frame, m));
        o.failure = d->check_frame(st.frame, m);
        // Leaves the loop rather than the function: the capture must be closed below, as
        // googletest allows only one at a time.
        if (!o.failure.empty()) break;
    }
    std::fflush(stdout);
    o.lines = testing::internal::GetCapturedStdout();
    // Asked for even after a failure, because some cases expect both a failure text and an
    // unfinished verdict.
    o.verdict = d->verdict();
    return o;
}

std::string reached(const char* name, int frame, unsigned time, uint32_t pilot = 0, uint32_t gunner = 0) {
    // The scores are printed in hexadecimal, which shows packed decimal as its own digits: 0x1500
    // appears as 1500.
    char line[200];
    std::snprintf(line, sizeof line, "SWA scenario reached: %s (frame %d, time %u, pilot %x, gunner %x)\n", name, frame,
                  time, pilot, gunner);
    return line;
}

// Credited, the clock, flight: the opening every scenario shares.
std::vector<step> opening(uint16_t full_clock = 5400) {
    // Mode 13 already stands at 1299, yet "credited" is expected at 1300 although nothing changes
    // there. A clock value then gives the clock's line, and one count less gives the flight line.
    // The lambdas capture full_clock by value, since they run after this function has returned.
    return {{1299, [](swa_ram& r) { r.mode(13, 1); }},  // too early to count
            {1300, [](swa_ram&) {}},
            {1301, [=](swa_ram& r) { r.clock(full_clock); }},
            {1302, [=](swa_ram& r) { r.clock(uint16_t(full_clock - 1)); }}};
}

std::vector<step> operator+(std::vector<step> a, const std::vector<step>& b) {
    // `a` is taken by value, so a shared list such as progression_flight can be extended
    // repeatedly without changing.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string opening_lines(const char* clock_name = "Rebel Attack (180-second clock)", unsigned seconds = 180) {
    // The flight line comes one count after the full clock, and dropping the fraction turns that
    // into a whole second less: 5399 / 30 gives 179.
    return reached("credited", 1300, 0) + reached(clock_name, 1301, seconds) +
           reached("flight (time counting down)", 1302, seconds - 1);
}

TEST(SwaScriptedRuns, RebelAttackFromCreditToRankings) {
    // The steps at 1450 and 1501 change nothing that should be reported, so they show that game
    // over, attract and rankings lines are not repeated. The score sits in the fifth entry, below
    // the top three, and must still be found.
    const outcome o = play("", opening() + std::vector<step>{
        {1303, [](swa_ram& r) { r.scores(0x1500, none); }},
        {1400, [](swa_ram& r) { r.mode(14, 0), r.clock(no_clock); }},
        {1450, [](swa_ram& r) { r.mode(14, 1); }},
        {1500, [](swa_ram& r) { r.mode(1, 0), r.pilot_entry(4, 0x1500); }},
        {1501, [](swa_ram&) {}},
    });
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.lines, opening_lines() + reached("pilot's first hit", 1303, 179, 0x1500) +
                           reached("game over", 1400, 0, 0x1500) + reached("attract after game over", 1500, 0, 0x1500) +
                           reached("rankings entry", 1500, 0, 0x1500));
    EXPECT_EQ(o.verdict, "");
}

TEST(SwaScriptedRuns, TheGunnerScoresAimsAndFindsTheCrewsPackedDecimalSum) {
    // The aim line needs both ends of both axes. Step 1311 goes past the low ends and 1312 past
    // the high ones, so the line can't come before 1312.
    const std::vector<step> flight = opening() + std::vector<step>{
        {1303, [](swa_ram& r) { r.scores(0x90000000, 0x20000005); }},
        {1310, [](swa_ram& r) { r.aim(3000, -4000); }},  // neither edge passed
        {1311, [](swa_ram& r) { r.aim(-3001, -4001); }},
        {1312, [](swa_ram& r) { r.aim(3001, 4001); }},
        {1400, [](swa_ram& r) { r.mode(14, 0); }},
    };
    // The crew's score is the sum of both, its ninth digit dropped.
    const outcome o = play("gunner", flight + std::vector<step>{
        {1500, [](swa_ram& r) { r.mode(1, 0), r.crew_entry(9, 0x10000005), r.pilot_entry(0, 0x90000000); }},
    });
    // 90000000 + 20000005 is 110000005, and without its ninth digit 10000005, which the last crew
    // entry holds. The pilot's own score in the other table must not matter. The clock isn't
    // cleared at game over here, so the lines keep printing 179.
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.lines, opening_lines() + reached("pilot's first hit", 1303, 179, 0x90000000, 0x20000005) +
                           reached("gunner's first hit", 1303, 179, 0x90000000, 0x20000005) +
                           reached("gunner aimed in all four directions", 1312, 179, 0x90000000, 0x20000005) +
                           reached("game over", 1400, 179, 0x90000000, 0x20000005) +
                           reached("attract after game over", 1500, 179, 0x90000000, 0x20000005) +
                           reached("rankings entry", 1500, 179, 0x90000000, 0x20000005));
    EXPECT_EQ(o.verdict, "");

    // The same sum, but in the pilots' table, while the crew table holds only each player's own
    // score: the run must fail. The empty third entry is printed as 0.
    const outcome pilot_table = play("gunner", flight + std::vector<step>{
        {1500, [](swa_ram& r) { r.mode(1, 0), r.pilot_entry(0, 0x10000005), r.crew_entry(0, 0x90000000),
                                r.crew_entry(1, 0x20000005); }},
    });
    EXPECT_EQ(pilot_table.failure,
              "SWA PILOT & GUNNER rankings at frame 1500 lack the final score 10000005 (top three 90000000, 20000005, "
              "0)");
}

TEST(SwaScriptedRuns, PackedDecimalSums) {
    // The sums carry in decimal, 95 + 07 giving 102, and keep eight digits: 99999999 + 1 wraps to
    // 0.
    const struct {
        uint32_t a, b, sum;
    } cases[] = {{0x0, 0x0, 0x0},          {0x15, 0x27, 0x42},           {0x95, 0x07, 0x102},
                 {0x99999999, 0x1, 0x0},   {0x90000000, 0x20000005, 0x10000005}, {0x12345678, 0x87654321, 0x99999999}};
    for (const auto& c : cases) EXPECT_EQ(game::swa::packed_bcd_sum(c.a, c.b), c.sum) << std::hex << c.a << " + " << c.b;
}

TEST(SwaScriptedRuns, TrainingKeepsTheRankings) {
    // An entry is placed at 1299, before the credit, so there is something to preserve. With
    // `touch`, offset 199 changes from 0xFF to 1: the last byte of the 200 that both tables
    // occupy, outside any score word, so comparing scores alone would miss it.
    const auto run = [](bool touch) {
        return play("training", std::vector<step>{{1299, [](swa_ram& r) { r.pilot_entry(0, 0x4000); }}} +
                                    opening(3600) + std::vector<step>{
            {1303, [](swa_ram& r) { r.scores(0x200, none); }},
            {1400, [](swa_ram& r) { r.mode(14, 0); }},
            {1500, [=](swa_ram& r) { r.mode(1, 0); if (touch) r.byte(0x40F100 + 199, 1); }},
        });
    };
    const outcome kept = run(false);
    EXPECT_EQ(kept.failure, "");
    EXPECT_EQ(kept.lines, opening_lines("Training (120-second clock)", 120) +
                              reached("pilot's first hit", 1303, 119, 0x200) + reached("game over", 1400, 119, 0x200) +
                              reached("attract after Training (rankings unchanged)", 1500, 119, 0x200));
    EXPECT_EQ(kept.verdict, "") << "Training needs no rankings entry";
    EXPECT_EQ(run(true).failure, "SWA Training changed the Rebel Attack rankings");
}

// Both players have scored and the clock is live, which the objective briefing requires. The
// failure cases below each take this state, or the bare opening, and spoil one thing.
const std::vector<step> progression_flight = opening() + std::vector<step>{
    {1303, [](swa_ram& r) { r.scores(0x300, 0x400); }},
    {1304, [](swa_ram& r) { r.mode(13, 3); }},
};

TEST(SwaScriptedRuns, ProgressionThroughTheObjectiveToTheNextStage) {
    // Sub-mode 4 is the briefing and 5 the next stage. The bonus is exact: 4000 + 60 x 30 = 5800.
    // The last step counts down by one, which still prints as 193 seconds because 5800 and 5799
    // both divide to 193.
    const outcome o = play("progression", progression_flight + std::vector<step>{
        {1305, [](swa_ram& r) { r.mode(13, 4), r.clock(4000); }},
        {1306, [](swa_ram& r) { r.mode(13, 5), r.clock(5800); }},
        {1307, [](swa_ram& r) { r.clock(5799); }},
    });
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.lines, opening_lines() + reached("pilot's first hit", 1303, 179, 0x300, 0x400) +
                           reached("gunner's first hit", 1303, 179, 0x300, 0x400) +
                           reached("opening objective complete (Super Star Destroyer briefing)", 1305, 133, 0x300,
                                   0x400) +
                           reached("next stage (60-second bonus)", 1306, 193, 0x300, 0x400) +
                           reached("next-stage flight (time counting down)", 1307, 193, 0x300, 0x400));
    EXPECT_EQ(o.verdict, "");
}

TEST(SwaScriptedRuns, ProgressionFailures) {
    // Each row breaks one condition. The short bonus has 5799 where 4000 + 1800 is needed, and the
    // last four reach sub-modes 11 and 12, game over and attract before the next stage, which all
    // share one text.
    const struct Case {
        const char* name;
        std::vector<step> steps;
        std::string failure;
    } cases[] = {
        {"briefing without the gunner's score",
         opening() + std::vector<step>{{1303, [](swa_ram& r) { r.scores(0x300, none), r.mode(13, 3); }},
                                       {1305, [](swa_ram& r) { r.mode(13, 4); }}},
         "SWA progression: objective briefing without both scores and a live clock"},
        {"briefing without a clock",
         progression_flight + std::vector<step>{{1305, [](swa_ram& r) { r.mode(13, 4), r.clock(no_clock); }}},
         "SWA progression: objective briefing without both scores and a live clock"},
        {"a bonus one short",
         progression_flight + std::vector<step>{{1305, [](swa_ram& r) { r.mode(13, 4), r.clock(4000); }},
                                                {1306, [](swa_ram& r) { r.mode(13, 5), r.clock(5799); }}},
         "SWA progression: next stage without the briefing and exact 60-second bonus"},
        {"next stage without the objective",
         opening() + std::vector<step>{{1306, [](swa_ram& r) { r.mode(13, 5); }}},
         "SWA progression: next stage without the briefing and exact 60-second bonus"},
        {"mission failed", progression_flight + std::vector<step>{{1305, [](swa_ram& r) { r.mode(13, 11); }}},
         "SWA progression: failed before next-stage flight"},
        {"continue offered", progression_flight + std::vector<step>{{1305, [](swa_ram& r) { r.mode(13, 12); }}},
         "SWA progression: failed before next-stage flight"},
        {"game over", progression_flight + std::vector<step>{{1305, [](swa_ram& r) { r.mode(14, 0); }}},
         "SWA progression: failed before next-stage flight"},
        {"attract", progression_flight + std::vector<step>{{1305, [](swa_ram& r) { r.mode(1, 0); }}},
         "SWA progression: failed before next-stage flight"},
    };
    for (const Case& c : cases) EXPECT_EQ(play("progression", c.steps).failure, c.failure) << c.name;
    // Stopping in flight breaks no rule on any frame, so only the verdict can report that the goal
    // was missed.
    EXPECT_EQ(play("progression", progression_flight).verdict,
              "SWA progression did not complete the opening objective and enter next-stage flight");
}

// A lost mission with a score and no credits, a coin taken at the offer, a
// second attempt from a reset score, counted down and scored, and the
// second offer with no more coins.
std::vector<step> continued_game(bool coin_taken = true, bool second_hit = true) {
    // `coin_taken` false leaves the credits at 0 at 2030. `second_hit` false leaves the second
    // attempt without a score until 2500, where it appears together with the second offer. The
    // empty steps at 2150 and 2331 are there so that the driver's inputs on those frames are
    // recorded.
    return opening() + std::vector<step>{
        {1303, [](swa_ram& r) { r.scores(0x300, none); }},
        {2000, [](swa_ram& r) { r.mode(13, 12), r.clock(no_clock); }},
        {2030, [=](swa_ram& r) { r.credits(coin_taken ? 1 : 0); }},
        {2150, [](swa_ram&) {}},
        {2151, [](swa_ram& r) { r.mode(13, 1), r.credits(0); }},
        {2331, [](swa_ram&) {}},
        {2400, [](swa_ram& r) { r.clock(5420), r.scores(none, none); }},
        {2401, [](swa_ram& r) { r.clock(5419); }},
        {2402, [=](swa_ram& r) { if (second_hit) r.scores(0x100, none); }},
        {2500, [](swa_ram& r) { r.mode(13, 12), r.clock(no_clock), r.scores(0x100, none); }},
        {2600, [](swa_ram& r) { r.mode(14, 0); }},
        {2700, [](swa_ram& r) { r.mode(1, 0), r.pilot_entry(0, 0x100); }},
    };
}

TEST(SwaScriptedRuns, ContinueAfterALostMission) {
    const outcome o = play("continue", continued_game());
    EXPECT_EQ(o.failure, "");
    // The second attempt has lines of its own, so "pilot's first hit" appears only once. Its clock
    // starts at 5420 instead of 5400, which also prints as 180, as does 5419 one step later.
    EXPECT_EQ(o.lines, opening_lines() + reached("pilot's first hit", 1303, 179, 0x300) +
                           reached("continue offered after mission failure", 2000, 0, 0x300) +
                           reached("one continue credit accepted", 2030, 0, 0x300) +
                           reached("continued attempt (credits spent, score reset)", 2400, 180) +
                           reached("continued flight (time counting down)", 2401, 180) +
                           reached("continued attempt's first hit", 2402, 180, 0x100) +
                           reached("second continue offer (no more coins)", 2500, 0, 0x100) +
                           reached("game over", 2600, 0, 0x100) + reached("attract after game over", 2700, 0, 0x100) +
                           reached("rankings entry", 2700, 0, 0x100));
    EXPECT_EQ(o.verdict, "");

    // The driver's own inputs around the offer: (frame, system byte, player byte, pilot stick X).
    const struct {
        int frame, system, player, stick;
    } expected[] = {{2000, 0, 0, 127}, {2030, 0x01, 0, 127}, {2150, 0x10, 0, 127}, {2331, 0x10, 0, 127}};
    // Built again only to look up positions: play() records one input for each step, so a step's
    // index is also the index of its inputs. That holds because the run above went to the end
    // without a failure.
    const std::vector<step> steps = continued_game();
    for (const auto& e : expected) {
        const auto at = std::find_if(steps.begin(), steps.end(), [&](const step& s) { return s.frame == e.frame; });
        const input_frame& f = o.inputs[std::size_t(at - steps.begin())];
        EXPECT_EQ(f.buttons[0], e.system) << "frame " << e.frame;
        EXPECT_EQ(f.buttons[1], e.player) << "frame " << e.frame;
        EXPECT_EQ(f.analog[0], e.stick) << "frame " << e.frame;
    }
    // The last step is frame 2700, which has bit 3 set, so it falls in a stretch where the laser
    // is pressed.
    EXPECT_NE(o.inputs.back().buttons[1], 0) << "after the second attempt the pilot fires again";
}

TEST(SwaScriptedRuns, ContinueFailures) {
    // Cuts a timeline after frame `last`, keeping that frame, so a case can follow the good run up
    // to a point and then depart from it.
    const auto until = [](std::vector<step> steps, int last) {
        steps.erase(std::remove_if(steps.begin(), steps.end(), [&](const step& s) { return s.frame > last; }),
                    steps.end());
        return steps;
    };
    // Cutting at 1303 keeps the first score and at 1302 loses it, which separates the two faulty
    // offers. Without the coin, only the "accepted" flag is 0 in the message: the credits are at 0
    // and the score is reset as in a good run.
    const struct Case {
        const char* name;
        std::vector<step> steps;
        std::string failure;
    } cases[] = {
        {"an offer with a credit left",
         until(continued_game(), 1303) + std::vector<step>{{2000, [](swa_ram& r) { r.mode(13, 12), r.clock(no_clock),
                                                                                    r.credits(1); }}},
         "SWA continue: first offer lacked a scored failed attempt with zero credits"},
        {"an offer without a score",
         until(continued_game(), 1302) + std::vector<step>{{2000, [](swa_ram& r) { r.mode(13, 12), r.clock(no_clock); }}},
         "SWA continue: first offer lacked a scored failed attempt with zero credits"},
        {"resumed without the coin", continued_game(false),
         "SWA continue at frame 2400: credit accepted 0, spent 1, score reset 1 (credits 0, score 0)"},
        {"game over before the second attempt ended",
         until(continued_game(), 2402) + std::vector<step>{{2600, [](swa_ram& r) { r.mode(14, 0); }}},
         "SWA continue: game over before the continued attempt finished"},
        {"back to attract", until(continued_game(), 2401) + std::vector<step>{{2450, [](swa_ram& r) { r.mode(1, 0); }}},
         "SWA returned to attract before the continued attempt's game over"},
    };
    for (const Case& c : cases) EXPECT_EQ(play("continue", c.steps).failure, c.failure) << c.name;
    // The score arriving with the second offer at 2500 doesn't count as a hit in the continued
    // flight, so the verdict stays unfinished.
    EXPECT_EQ(play("continue", continued_game(true, false)).verdict,
              "SWA continue scenario did not resume, score and finish a second attempt");
}

TEST(SwaScriptedRuns, FailuresAfterGameOverAndIncompleteRuns) {
    // The plain scenario looks for the pilot's 1500 in the pilots' table, the gunner scenario for
    // the sum 1510 in the crew table.
    const std::vector<step> to_game_over = opening() + std::vector<step>{
        {1303, [](swa_ram& r) { r.scores(0x1500, 0x10); }},
        {1400, [](swa_ram& r) { r.mode(14, 0); }},
    };
    // Failure and verdict are separate: a broken rule gives both texts, a run that merely stops or
    // misses a goal gives only the verdict. A final score of 0 fails even with a 0 entry in the
    // table, and a gunner score of 0 is no hit. The last row never writes the aim, so it stays at
    // 0xFFFF, or -1, past no edge.
    const struct Case {
        const char* name;
        const char* scenario;
        std::vector<step> steps;
        std::string failure, verdict;
    } cases[] = {
        {"rankings without the score", "",
         to_game_over + std::vector<step>{{1500, [](swa_ram& r) { r.mode(1, 0), r.pilot_entry(0, 0x9000),
                                                                  r.pilot_entry(1, 0x8000), r.crew_entry(0, 0x1510); }}},
         "SWA PILOT rankings at frame 1500 lack the final score 1500 (top three 9000, 8000, 0)",
         "SWA scenario did not reach every required checkpoint"},
        {"a final score of 0", "",
         opening() + std::vector<step>{{1400, [](swa_ram& r) { r.mode(14, 0); }},
                                       {1500, [](swa_ram& r) { r.mode(1, 0), r.pilot_entry(3, 0); }}},
         "SWA PILOT rankings at frame 1500 lack the final score 0 (top three 0, 0, 0)",
         "SWA scenario did not reach every required checkpoint"},
        {"another game", "", to_game_over + std::vector<step>{{1500, [](swa_ram& r) { r.mode(13, 1); }}},
         "SWA started another game after game over", "SWA scenario did not reach every required checkpoint"},
        {"stopped in flight", "", opening(), "", "SWA scenario did not reach every required checkpoint"},
        {"the gunner never scored", "gunner",
         opening() + std::vector<step>{{1303, [](swa_ram& r) { r.scores(0x1500, 0), r.aim(-3001, -4001); }},
                                       {1304, [](swa_ram& r) { r.aim(3001, 4001); }},
                                       {1400, [](swa_ram& r) { r.mode(14, 0); }},
                                       {1500, [](swa_ram& r) { r.mode(1, 0), r.crew_entry(2, 0x1500); }}},
         "", "SWA gunner scenario: the Gunner never scored"},
        {"the gunner never aimed up", "gunner",
         to_game_over + std::vector<step>{{1500, [](swa_ram& r) { r.mode(1, 0), r.crew_entry(2, 0x1510); }}}, "",
         "SWA gunner scenario: the Gunner did not aim in all four directions"},
    };
    for (const Case& c : cases) {
        const outcome o = play(c.scenario, c.steps);
        EXPECT_EQ(o.failure, c.failure) << c.name;
        EXPECT_EQ(o.verdict, c.verdict) << c.name;
    }
}

TEST(SwaScriptedRuns, UncheckedRunsNeverFailAndHaveNoBudget) {
    // A new game after game over is what the checked plain run reports as a failure above; here no
    // scenario may say anything about it.
    const std::vector<step> failing = opening() + std::vector<step>{
        {1400, [](swa_ram& r) { r.mode(14, 0); }},
        {1500, [](swa_ram& r) { r.mode(13, 1); }},
    };
    const struct {
        const char* scenario;
        int budget;
    } cases[] = {{"", 22000}, {"gunner", 22000}, {"training", 22000}, {"continue", 36000}, {"progression", 10000}};
    for (const auto& c : cases) {
        // Budgets are in frames, and 0 means that there is none. They depend on the scenario and
        // on `checked`, and are known before any frame is played.
        EXPECT_EQ(driver(c.scenario, true)->frame_budget(), c.budget) << c.scenario;
        EXPECT_EQ(driver(c.scenario, false)->frame_budget(), 0) << c.scenario;
        const outcome o = play(c.scenario, failing, false);
        EXPECT_EQ(o.failure, "") << c.scenario;
        EXPECT_EQ(o.lines, "") << c.scenario;
        EXPECT_EQ(o.verdict, "") << c.scenario;
    }
}

} // namespace
