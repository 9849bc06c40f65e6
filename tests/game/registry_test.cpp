// The registry is process-wide, so these tests register their games at run
// time (never from static initialisers): a death-test child that starts with
// an empty registry then really is empty.
#include "game/registry.h"
#include "game/video_profile.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The definitions built from these objects hold pointers to their members, and the registry hands
// the same addresses back later. The four games therefore live at namespace scope, where they
// outlast every lookup.
struct fake_game {
    game::profile profile;
    game::io_profile io{};
    game::video_profile video{};
};

fake_game g_wingwar{{.id = "wingwar", .title = "Wing War"}};
fake_game g_vr{{.id = "vr", .title = "Virtua Racing", .speed_factor = 4.5}};
fake_game g_vf{{.id = "vf", .title = "Virtua Fighter"}};
fake_game g_swa{{.id = "swa", .title = "Star Wars Arcade"}};

model1* g_factory_machine = nullptr;
bool g_tgp_reset_ran = false;

// The frame number travels in the cheats field, so a caller can tell which frame reached
// frame_inputs. machine_inputs is left to the base class on purpose: asking it for frame 7 and
// getting cheats 7 shows that it forwards.
struct counting_run : game::auto_play {
    input_frame frame_inputs(int frame) override {
        input_frame f;
        f.cheats = static_cast<uint32_t>(frame);
        return f;
    }
    std::string check_frame(int, model1&) override { return {}; }
    std::string verdict() override { return {}; }
    int frame_budget() override { return 0; }
};

// Fills only the three required pointers. The factories and the macro parser stay empty, which is
// the state the default checks for wingwar and swa depend on.
game::definition plain(fake_game& g) { return {&g.profile, &g.io, &g.video}; }

// Registers the four games once per process, in an order that is not sorted.
void register_four() {
    // A static local runs the lambda on the first call only. Several tests call this function in
    // one process, and a second registration of the same id would abort.
    static bool done = [] {
        // The registration objects die when the lambda returns, yet the games must still be found
        // afterwards, so an entry may not depend on the lifetime of its registration.
        game::registration a{plain(g_wingwar)};
        game::definition vr = plain(g_vr);
        vr.create_gameplay = [](model1& m) {
            g_factory_machine = &m;
            game::gameplay_callbacks cb;
            cb.cheat_mask = 3;
            cb.watch_address = 0x500010;
            return cb;
        };
        vr.make_auto_play = [](const std::string& scenario, unsigned, bool) -> std::unique_ptr<game::auto_play> {
            if (scenario != "race") return nullptr;
            return std::make_unique<counting_run>();
        };
        game::registration b{vr};
        game::definition vf = plain(g_vf);
        vf.make_tgp_hle = [](model1&) { return game::tgp_hle{{}, [] { g_tgp_reset_ran = true; }}; };
        // The word is read before the name is looked at, so the stream advances even when the
        // answer is false.
        vf.script_macro = [](const std::string& name, std::istream& in, game::macro&) {
            std::string word;
            in >> word;
            return name == "punch" && word == "twice";
        };
        game::registration c{vf};
        game::registration d{plain(g_swa)};
        return true;
    }();
    (void)done;
}

// The factories only keep these references; nothing reaches through them.
alignas(64) unsigned char g_opaque[64];
// No model1 is ever constructed in these bytes. The reference serves for passing on and for
// comparing its address; a factory here that touched a member would read storage holding no such
// object.
model1& fake_machine() { return *reinterpret_cast<model1*>(g_opaque); }
game::macro& fake_macro() { return *reinterpret_cast<game::macro*>(g_opaque); }

class registry : public ::testing::Test {
protected:
    // In this style a death test runs the test binary again instead of just forking, so the child
    // doesn't inherit games that earlier tests registered in the parent. The message with "none"
    // relies on that.
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(registry, lists_sorted_ids_and_finds_exact_bytes_only) {
    register_four();
    std::vector<game::id> ids = game::registered();
    ASSERT_EQ(ids, (std::vector<game::id>{"swa", "vf", "vr", "wingwar"}));

    // Three near misses: another case, a prefix of a real id, and a real id with one more
    // character.
    EXPECT_FALSE(game::find("VR"));
    EXPECT_FALSE(game::find("v"));
    EXPECT_FALSE(game::find("vrx"));
    // A separate string gives the lookup text its own storage, so comparing data pointers can tell
    // the caller's bytes from the profile's.
    std::string text = "vr";
    std::optional<game::id> found = game::find(text);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->data(), g_vr.profile.id.data()) << "the id must point at the profile, not the caller's text";

    EXPECT_EQ(game::get("vr"), &g_vr.profile);
    EXPECT_EQ(game::get_io_profile("vf"), &g_vf.io);
    EXPECT_EQ(game::get_video("swa"), &g_swa.video);
    EXPECT_EQ(game::get("vr")->speed_factor, 4.5);
}

TEST_F(registry, factories_or_their_plain_defaults) {
    register_four();
    model1& m = fake_machine();

    game::gameplay_callbacks vr = game::make_gameplay("vr", m);
    EXPECT_EQ(g_factory_machine, &m);
    EXPECT_EQ(vr.cheat_mask, 3u);
    EXPECT_EQ(vr.watch_address, 0x500010u);

    // Without a factory: plain hardware, every hook empty.
    game::gameplay_callbacks none = game::make_gameplay("wingwar", m);
    EXPECT_EQ(none.cheat_mask, 0u);
    EXPECT_EQ(none.state, nullptr);
    EXPECT_EQ(none.watch_address, 0u);
    // The two ends are or-ed together, so the result is zero only when both are zero.
    EXPECT_EQ(none.read32_range.first | none.read32_range.last, 0u);
    EXPECT_EQ(none.read16_pc_range.first | none.read16_pc_range.last, 0u);
    EXPECT_FALSE(none.on_reset || none.frame_begin || none.frame_end || none.on_read16 || none.on_read32 ||
                 none.copro_read || none.copro_write || none.on_watched_write || none.layer_cache_policy);

    game::tgp_hle vr_tgp = game::make_tgp_hle("vr", m);
    EXPECT_FALSE(vr_tgp.after_push || vr_tgp.reset);
    game::tgp_hle vf_tgp = game::make_tgp_hle("vf", m);
    ASSERT_TRUE(vf_tgp.reset);
    EXPECT_FALSE(vf_tgp.after_push);
    vf_tgp.reset();
    EXPECT_TRUE(g_tgp_reset_ran);

    std::unique_ptr<game::auto_play> run = game::make_auto_play("vr", "race", 1, false);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->machine_inputs(7, m).cheats, 7u) << "the base answers with frame_inputs";
    // This null comes from vr's own factory refusing the scenario; the next one comes from swa
    // having no factory at all.
    EXPECT_EQ(game::make_auto_play("vr", "unknown", 1, false), nullptr);
    EXPECT_EQ(game::make_auto_play("swa", "race", 1, false), nullptr);

    game::macro& out = fake_macro();
    std::istringstream args("twice");
    EXPECT_TRUE(game::script_macro("vf", "punch", args, out));
    std::istringstream untouched("twice");
    EXPECT_FALSE(game::script_macro("vr", "punch", untouched, out));
    EXPECT_EQ(untouched.tellg(), 0) << "a game without a parser must not read the stream";
}

TEST_F(registry, unknown_id_ends_the_program_with_status_2) {
    // The child runs this test's body from its start up to the death statement, so register_four
    // must not be called ahead of this check.
    EXPECT_EXIT(game::get("nope"), ::testing::ExitedWithCode(2),
                "^no game \"nope\" in this program \\(it has: none\\)\n$");
    // Registering inside the statement fills the child's registry, so the message can list the
    // ids, in sorted order.
    EXPECT_EXIT(
        {
            register_four();
            game::get_io_profile("VR");
        },
        ::testing::ExitedWithCode(2), "^no game \"VR\" in this program \\(it has: swa, vf, vr, wingwar\\)\n$");
    EXPECT_EXIT(
        {
            register_four();
            game::make_gameplay("x", fake_machine());
        },
        ::testing::ExitedWithCode(2), "no game \"x\"");
}

TEST_F(registry, bad_registrations_abort) {
    EXPECT_DEATH(
        {
            register_four();
            game::registration again{plain(g_vr)};
        },
        "^game \"vr\" registered twice\n$");

    // All three pointers of this definition are set, so the empty id alone has to cause the abort.
    static fake_game unnamed{{.id = ""}};
    struct Case {
        const char* name;
        game::definition def;
    };
    // Each row has a single defect, and all four end in the same message, so the row's name is
    // what identifies a failing case.
    const Case cases[] = {
        {"no profile", {nullptr, &g_vr.io, &g_vr.video}},
        {"no io profile", {&g_vr.profile, nullptr, &g_vr.video}},
        {"no video profile", {&g_vr.profile, &g_vr.io, nullptr}},
        {"empty id", plain(unnamed)},
    };
    for (const Case& c : cases)
        EXPECT_DEATH(game::registration{c.def}, "^game registration without a profile\n$") << c.name;
}

} // namespace
