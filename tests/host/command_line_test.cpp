// The command line's values in force, the checks after the scan, the
// cabinet decision, the run's setting overrides and the saving rule.
#include "host/command_line.h"
#include "host/run_end.h"
#include "host/run_settings.h"
#include "startup/settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Argument lists go through the same steps as in a real start: scan parses them into run_options,
// check_options accepts or refuses them against facts about the game, and choose_cabinets decides
// only for accepted ones. The settings overrides, the benchmark switch and the saving rule are
// checked with values built by hand. Facts about the outside, such as whether a recording exists,
// are passed in as arguments, so the outcome doesn't depend on the disk. Messages are compared
// word for word, so changing a text in the host means changing it here.
struct scanned {
    int code;
    run_options options;
    std::string err;
};

scanned scan(std::vector<std::string> args) {
    // The parser gets a normal argv, whose first entry is the program's name. It must go in before
    // the loop below takes pointers, because inserting can move the strings.
    args.insert(args.begin(), "virtua-racing");
    // These pointers lead into args and are valid only until scan returns.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    scanned s;
    testing::internal::CaptureStderr();
    s.code = read_command_line(static_cast<int>(argv.size()), argv.data(), s.options);
    s.err = testing::internal::GetCapturedStderr();
    return s;
}

// Bad numbers aren't errors here: text without digits reads as 0 and values past int stop at its
// limits. The last --roms wins in either spelling, and an empty one clears an earlier one, so "a"
// followed by an empty value gives "". A row without --aspect keeps shape -1. The -psn_ argument
// is one that macOS may add when it starts an app, so it is accepted without effect.
TEST(CommandLine, ValuesInForce) {
    const struct {
        std::vector<std::string> args;
        int scale, shape;
        std::string roms;
        int link_port;
    } cases[] = {
        {{"--scale", "10"}, 10, -1, "", 19792},
        {{"--scale", "-3"}, -3, -1, "", 19792},
        {{"--scale", "0"}, 0, -1, "", 19792},
        {{"--scale", "abc"}, 0, -1, "", 19792},
        {{"--scale", "99999999999999"}, INT_MAX, -1, "", 19792},
        {{"--scale", "-99999999999999"}, INT_MIN, -1, "", 19792},
        {{"--aspect", "21:9"}, 0, 4, "", 19792},
        {{"--aspect", "21:9", "--aspect", "wide"}, 0, 4, "", 19792},  // ignored: the shape stays
        {{"--roms=", "--roms", "a", "--roms=b"}, 0, -1, "b", 19792},
        {{"--roms", "a", "--roms="}, 0, -1, "", 19792},
        {{"--link-port", "65535"}, 0, -1, "", 65535},
        {{"-psn_0_1234"}, 0, -1, "", 19792},
    };
    for (const auto& c : cases) {
        const scanned s = scan(c.args);
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        EXPECT_EQ(s.code, 0) << s.err;
        EXPECT_EQ(s.options.scale, c.scale);
        EXPECT_EQ(s.options.picture_shape, c.shape);
        EXPECT_EQ(s.options.roms, c.roms);
        EXPECT_EQ(s.options.link_port, c.link_port);
    }
    // --scale is clamped where it is applied: 10 and past int give 6, -3 gives 1, 0 keeps the settings'.
    for (auto [given, applied] : {std::pair{10, 6}, {INT_MAX, 6}, {-3, 1}, {INT_MIN, 1}, {0, 3}}) {
        // Starting at 3, which no clamped value in the list gives, shows that a scale of 0 left
        // the setting untouched.
        app_settings s;
        s.scale = 3;
        run_options o;
        o.scale = given;
        // The two flags are benchmark and linked player, in that order; both are off so that only
        // the options act.
        apply_run_overrides(s, o, false, false);
        EXPECT_EQ(s.scale, applied) << given;
    }
}

// The table below stores plain function pointers, so the two answers to "is the file there?" are
// ordinary functions.
bool never_exists(const std::string&) { return false; }
bool always_exists(const std::string&) { return true; }

TEST(CommandLine, ChecksAfterTheScanInTheirOrder) {
    // The fields are the game, whether it supports local multiplayer, and whether a script is
    // running.
    const option_facts vr{"vr", true, false};
    // Several rows differ in one thing only, to show which condition refuses. Replay is refused
    // for "vf" without a script, so there the game is the cause; "swa" is refused with a script
    // and accepted without one, so there it is the script. The two --record-inputs rows likewise
    // separate a missing replay from a file that already exists.
    const struct {
        std::vector<std::string> args;
        std::string line;  // empty: accepted
        option_facts facts;
        bool (*exists)(const std::string&);
    } cases[] = {
        {{"--preview-credits"}, "--preview-credits requires SWA without input replay or recording options", vr,
         never_exists},
        {{"--recompiler-map", "m", "--interp"},
         "--recompiler-map requires single-cabinet native execution without --interp", vr, never_exists},
        {{"--split-layout", "top-bottom"}, "--split-layout needs --split-screen", vr, never_exists},
        {{"--split-screen", "--split-layout", "top-bottom", "--arcade"},
         "two-cabinet modes require a game supporting local multiplayer and PC play without "
         "--link-player/--link-port, input replay, or M1_SCRIPT; --fullscreen requires "
         "--local-multiplayer/--split-screen",
         vr, never_exists},
        {{"--local-multiplayer"}, "", vr, never_exists},
        {{"--link-port", "20000"}, "--link-port needs --link-player", vr, never_exists},
        {{"--link-player", "1", "--arcade"},
         "--link-player is experimental VR-only, in PC play style, without input replay", vr, never_exists},
        {{"--link-player", "2"}, "", vr, never_exists},
        {{"--record-inputs", "x"},
         "--record-inputs needs --replay-inputs: it records the replayed prefix plus the manual play after it", vr,
         never_exists},
        {{"--replay-inputs", "r", "--record-inputs", "x"},
         "--record-inputs x: the file is already there; give a new name (or delete it) to keep the earlier "
         "recording safe",
         vr, always_exists},
        {{"--replay-until", "5"}, "--replay-until needs --replay-inputs", vr, never_exists},
        {{"--replay-inputs", "r"}, "", vr, never_exists},
        {{"--replay-inputs", "r"}, "--replay-inputs supports SWA and Wing War and cannot be combined with M1_SCRIPT",
         {"vf", false, false}, never_exists},
        {{"--replay-inputs", "r"}, "--replay-inputs supports SWA and Wing War and cannot be combined with M1_SCRIPT",
         {"swa", false, true}, never_exists},
        {{"--replay-inputs", "r", "--replay-until", "5"}, "", {"swa", false, false}, never_exists},
        {{"--arcade"}, "", vr, never_exists},
    };
    for (const auto& c : cases) {
        const scanned s = scan(c.args);
        // The scan itself must accept each of these lists; a refusal has to come from
        // check_options, which sees the options as a whole.
        ASSERT_EQ(s.code, 0) << s.err;
        testing::internal::CaptureStderr();
        const int code = check_options(s.options, c.facts, c.exists);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.line.empty() ? 0 : 2) << c.args[0];
        // The whole captured text is compared, so a list that breaks several rules may still print
        // just one line.
        EXPECT_EQ(err, c.line.empty() ? "" : c.line + "\n") << c.args[0];
    }
}

// Options and switches against what the run becomes: one cabinet, two asked
// for, two chosen for a plain start, or a refusal (exit code 2). Only a
// request is refused; what excludes the automatic choice leaves one cabinet.
TEST(CommandLine, TheCabinetDecision) {
    // One scale for two results: refused comes from check_options, the other three from
    // choose_cabinets.
    enum outcome { one, asked, automatic, refused };
    const struct {
        std::vector<std::string> args;
        bool supported, script;
        outcome expect;
    } cases[] = {
        {{}, true, false, automatic},
        // What a player may add to a plain start and still play two.
        {{"--interp", "--scale", "3", "--aspect", "4:3", "--fullscreen"}, true, false, automatic},
        {{"--window", "--roms", "r"}, true, false, automatic},
        {{}, false, false, one},
        {{"--arcade"}, true, false, one},
        {{"--recompiler-map", "m"}, true, false, one},
        {{"--link-player", "2"}, true, false, one},
        {{"--link-player", "1", "--link-port", "20000"}, true, false, one},
        {{"--replay-inputs", "r"}, true, false, one},
        {{"--replay-inputs", "r", "--record-inputs", "x"}, true, false, one},
        {{}, true, true, one},
        // An excluded plain start still meets the single cabinet's checks.
        {{"--link-port", "20000"}, true, false, refused},
        {{"--local-multiplayer"}, true, false, asked},
        {{"--split-screen", "--split-layout", "top-bottom", "--interp"}, true, false, asked},
        {{"--local-multiplayer"}, false, false, refused},
        {{"--local-multiplayer"}, true, true, refused},
        {{"--split-screen", "--arcade"}, true, false, refused},
        {{"--local-multiplayer", "--link-player", "1"}, true, false, refused},
        {{"--local-multiplayer", "--replay-inputs", "r"}, true, false, refused},
    };
    for (const auto& c : cases) {
        const scanned s = scan(c.args);
        ASSERT_EQ(s.code, 0) << s.err;
        const option_facts facts{"vr", c.supported, c.script};
        testing::internal::CaptureStderr();
        // No file exists in this test, so a recording's name can't be the cause of a refusal.
        const int code = check_options(s.options, facts, [](const std::string&) { return false; });
        const std::string err = testing::internal::GetCapturedStderr();
        // Stays refused unless the check passes, because choose_cabinets is only asked about
        // options that were accepted.
        outcome got = refused;
        if (code == 0) {
            const cabinet_choice choice = choose_cabinets(s.options, facts);
            got = choice == cabinet_choice::one ? one : choice == cabinet_choice::two_asked ? asked : automatic;
        }
        // The rows have no names, so the arguments themselves identify a failing one.
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        EXPECT_EQ(got, c.expect) << name << (c.supported ? "" : "(no local multiplayer) ")
                                 << (c.script ? "(a script)" : "") << "\n" << err;
        // Holds in both directions: a refusal must say why, and an accepted start must print
        // nothing.
        EXPECT_EQ(err.empty(), code == 0) << name << err;
    }
}

TEST(RunSettings, OverridesPlayStyleAndThe3DSwitch) {
    app_settings s;
    // Both values differ from what a benchmark sets, 1 and 120, so the checks below can't pass by
    // accident.
    s.scale = 4;
    s.fps = 60;
    run_options o;
    apply_run_overrides(s, o, true, false);
    EXPECT_TRUE(s.arcade_mode);
    EXPECT_EQ(s.scale, 1);
    EXPECT_EQ(s.fps, 120);
    EXPECT_EQ(s.renderer_3d, 1);
    EXPECT_FALSE(pc_style_for(s, o)) << "a benchmark plays arcade style";
    // A linked player is forced to PC style, unless --arcade says otherwise (refused earlier).
    apply_run_overrides(s, o, true, true);
    // s still carries the arcade mode from the first call and the benchmark flag is on again, so
    // the linked player's PC style has to win over both.
    EXPECT_TRUE(pc_style_for(s, o));
    // Fresh settings, because s now holds the benchmark's values. The options are changed only
    // from here on, since the calls above need them untouched.
    app_settings plain;
    o.arcade = true;
    o.fullscreen = 1;
    apply_run_overrides(plain, o, false, false);
    EXPECT_FALSE(pc_style_for(plain, o));
    EXPECT_TRUE(plain.fullscreen);

    // Only "cpu" and "gpu" are recognised; other text, even an empty value, gives 2 and not the
    // fallback passed in.
    for (auto [value, expected] : {std::pair<const char*, int>{"cpu", 0}, {"gpu", 1}, {"metal", 2}, {"", 2}})
        EXPECT_EQ(renderer_3d_switch(value, 1), expected) << value;
    // Only a switch that isn't set at all gives back the fallback.
    EXPECT_EQ(renderer_3d_switch(nullptr, 1), 1);
}

TEST(RunSettings, TheBenchmarkSwitch) {
    benchmark_switch b;
    // One capture spans both accepted calls. As the text must equal the single line for "both",
    // the call without a value is shown to print nothing.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(read_benchmark_switch(nullptr, "vr", b));
    EXPECT_FALSE(b.on);
    EXPECT_TRUE(read_benchmark_switch("both", "vr", b));
    EXPECT_TRUE(b.on && b.hud && b.clip);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Mac VR benchmark: both\n");
    // Each pair has one fault: "fast" is no known value for the right game, and "hud" is a known
    // value for the wrong game.
    for (auto [value, game] : {std::pair{"fast", "vr"}, {"hud", "swa"}}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(read_benchmark_switch(value, game, b));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "M1_VR_BENCHMARK requires VR and baseline, hud, clip, or both\n");
    }
}

// The rows that set two facts show which one wins. A failed link blocks saving even where a failed
// recording alone would still save with exit code 1. M1_SAVE brings saving back for a timed run
// but not for a benchmark. Facts a row doesn't name stay at their defaults.
TEST(RunEnd, TheSavingRule) {
    const struct {
        const char* name;
        run_end_facts facts;
        bool save;
        int code;
    } cases[] = {
        {"a plain run", {}, true, 0},
        {"link failed", {.link_failed = true}, false, 1},
        {"link failed while recording failed", {.link_failed = true, .recording_failed = true}, false, 1},
        {"fatal picture error", {.loop_failed = true}, false, 1},
        {"benchmark", {.benchmark = true, .save_asked = true}, false, 0},
        {"input replay", {.input_replay = true}, false, 0},
        {"timed", {.timed = true}, false, 0},
        {"timed with M1_SAVE", {.timed = true, .save_asked = true}, true, 0},
        {"failed recording", {.recording_failed = true}, true, 1},
    };
    for (const auto& c : cases) {
        const run_end end = saving_rule(c.facts);
        EXPECT_EQ(end.save, c.save) << c.name;
        EXPECT_EQ(end.exit_code, c.code) << c.name;
    }
}

} // namespace
