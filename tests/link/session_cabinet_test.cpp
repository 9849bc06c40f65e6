// The cabinets of two-cabinet play: each slot's folder, settings, controls
// and volumes; the run's overrides; the boot failures; the boot check of
// linked cabinets; resets; the order a cabinet is taken down in; and
// compiled cabinets against interpreted ones.
#include "game/vr/replay_session.h"
#include "tests/link/session_fixture.h"
#include "tests/support/fake_gpu3d_backend.h"
#include "tests/support/has_text.h"
#include "tests/support/test_game.h"

#include "sound/m1audio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using session_test::fake_host;
using startup_test::scoped_env;
using startup_test::temp_tree;

namespace {

void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// The unbound values differ by kind: 0 for a key, but -1 for pad buttons and analog axes. The pad
// choice must also be "none" and the steering curve off.
bool cleared(const player_controls& p) {
    for (int32_t k : p.keys)
        if (k != 0) return false;
    for (int32_t b : p.pads)
        if (b != -1) return false;
    for (int8_t a : p.analog)
        if (a != -1) return false;
    return p.pad == "none" && !p.steering_curve;
}

// A page with nothing but a title, which is all the menu test needs to tell its pages apart.
menu_page titled(const char* title) {
    menu_page page;
    page.title = title;
    return page;
}

// Weaker than cleared(): it looks at the keyboard alone, for the cabinets that have no keys but
// can still be played with a pad.
bool no_keys(const player_controls& p) {
    for (int32_t k : p.keys)
        if (k != 0) return false;
    return true;
}

// Every slot, booted the way players join: cabinet 1 alone, then each
// further cabinet on its own, on the interpreter (true) and compiled.
class EachSlot : public testing::TestWithParam<bool> {};

TEST_P(EachSlot, HasItsFolderSettingsControlsAndVolumes) {
    const bool interpret = GetParam();
    {
        temp_tree t;
        const std::string d = t.path("data");
        // Only cabinet 1's folder gets a settings file, yet the loop below expects its values in
        // all slots; the further cabinets take their settings from here and not from their own new
        // folders.
        write_text(d + "/settings.ini", "scale = 4\npicture_shape = 3\nvolume = 70\nmusic_volume = 80\n");
        session_state s;
        session_test::start_session(s, d, interpret);
        // The hints are given only to the compiled run, and before the first boot, because
        // compiling is part of the boot.
        if (!interpret) s.hints = session_test::race_map();
        // Captured around the boots alone, since the lines that report each cabinet's compiled
        // code are checked per slot below.
        testing::internal::CaptureStderr();
        for (int slot = 0; slot < session_slots; ++slot) ASSERT_TRUE(boot_cabinet(s, slot)) << "slot " << slot;
        const std::string log = testing::internal::GetCapturedStderr();

        const std::string folders[] = {d, d + "/two-cabinets/2", d + "/two-cabinets/3", d + "/two-cabinets/4",
                                       d + "/live-monitor"};
        for (int slot = 0; slot < session_slots; ++slot) {
            SCOPED_TRACE("slot " + std::to_string(slot));
            session_cabinet& c = *s.cabinets[slot];
            EXPECT_EQ(c.save_folder, folders[slot]);
            EXPECT_TRUE(std::filesystem::is_directory(folders[slot]));
            EXPECT_EQ(c.context->data_folder, folders[slot]);
            EXPECT_EQ(c.settings.scale, 4);
            EXPECT_EQ(c.settings.picture_shape, 3);
            EXPECT_EQ(c.settings.volume, 70);
            EXPECT_TRUE(cleared(c.settings.players[1])) << "player 2 of every cabinet has no bindings";
            // The Live Monitor has its role of 3 from the start. The player cabinets stay at 0, as
            // none of them is linked yet.
            EXPECT_EQ(c.context->link_role, slot == live_monitor_slot ? 3 : 0);
            EXPECT_FALSE(c.frame_output == false) << "capture is on after the boot";
            // Only cabinet 1 plays music; the Live Monitor is silent.
            ASSERT_TRUE(c.sound);
            // The saved music volume of 80 becomes 0.8 in cabinet 1 and is forced to 0 in the
            // others, so the same music isn't heard several times over.
            EXPECT_FLOAT_EQ(c.sound->volume1, slot == 0 ? 0.8f : 0.0f);
            EXPECT_FLOAT_EQ(c.sound->volume2, slot == live_monitor_slot ? 0.0f : 1.0f);
            if (!interpret) {
                // Compares addresses, not values: the recompiler must work on the registers inside
                // this very cabinet. Sharing one recompiler state would let one cabinet's code run
                // on another's processor.
                EXPECT_EQ(&c.recompiler.state().cpu->reg[0], &c.cpu.reg[0]) << "each cabinet's own recompiler";
                EXPECT_TRUE(c.v60_slice_runner);
                EXPECT_TRUE(test_support::has(log, "two cabinets: cabinet " + std::to_string(slot + 1) + " compiled "));
            } else {
                EXPECT_FALSE(c.v60_slice_runner);
            }
        }
        EXPECT_EQ(s.cabinets[0]->settings.players[0].keys, game::vr::CONTROLS.default_keys[0]);
        EXPECT_EQ(s.cabinets[1]->settings.players[0].keys, game::vr::CONTROLS.default_keys[1])
            << "player 2 takes the profile's second keyboard set";
        EXPECT_EQ(s.cabinets[1]->settings.players[0].pad, "auto");
        // Cabinets 3 and 4 get no keyboard set, as the first two have taken the profile's sets,
        // but they keep the default pad bindings. The Live Monitor below has neither.
        EXPECT_TRUE(no_keys(s.cabinets[2]->settings.players[0]));
        EXPECT_TRUE(no_keys(s.cabinets[3]->settings.players[0]));
        EXPECT_EQ(s.cabinets[2]->settings.players[0].pads, game::vr::CONTROLS.default_pads) << "pads still play";
        EXPECT_TRUE(cleared(s.cabinets[live_monitor_slot]->settings.players[0]));
        // Slot 0 returns from its boot still solo; the others have finished theirs by then.
        EXPECT_TRUE(s.cabinets[0]->context->solo) << "the only player's cabinet waits for the boot check";
        for (int slot = 1; slot < session_slots; ++slot)
            EXPECT_FALSE(s.cabinets[slot]->context->solo) << "slot " << slot << ": solo ends with its boot";

        // The session's slots run their own frames after the boot: a compiled
        // one's V60 reaches the game loop just as an interpreted one's does.
        session_cabinet& joined = *s.cabinets[1];
        EXPECT_TRUE(joined.past_boot());
    }
}

INSTANTIATE_TEST_SUITE_P(SessionCabinet, EachSlot, testing::Bool());

// The run's overrides, the render scale that antialiasing gives, and the
// SteamDeck defaults that a settings file still beats.
TEST(SessionCabinet, OverridesAntialiasingAndDefaults) {
    struct Case {
        const char* what;
        const char* file;
        // 0 means no override; other values are brought into 1 to 6, so 9 becomes 6 and -3 becomes
        // 1.
        int scale_override;
        // Here -1 means no override, because 0 is itself a picture shape.
        int shape_override;
        bool steam_deck;
        // The scale is the setting and render_scale is what is drawn at. Antialiasing 0 and 1
        // leave the two equal, while 3 at scale 3 raises the drawing to 6.
        int scale, shape, render_scale;
        bool fullscreen;
    };
    const Case cases[] = {
        {"a scale of 9 is 6", "scale = 2\nantialiasing = 1\n", 9, -1, false, 6, 0, 6, false},
        {"a scale of -3 is 1", "scale = 2\nantialiasing = 1\n", -3, -1, false, 1, 0, 1, false},
        {"0 keeps the saved scale", "scale = 4\nantialiasing = 1\n", 0, 2, false, 4, 2, 4, false},
        {"antialiasing 3 at scale 3", "scale = 3\nantialiasing = 3\n", 0, -1, false, 3, 0, 6, false},
        {"antialiasing 0 at scale 3", "scale = 3\nantialiasing = 0\n", 0, -1, false, 3, 0, 3, false},
        {"SteamDeck's defaults", "", 0, -1, true, 2, 2, 2, true},
        {"the file beats SteamDeck", "picture_shape = 1\nfullscreen = 0\n", 0, -1, true, 2, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree t;
        const std::string d = t.path("data");
        write_text(d + "/settings.ini", c.file);
        scoped_env deck("SteamDeck", c.steam_deck ? "1" : nullptr);
        session_state s;
        session_test::start_session(s, d);
        // Set between starting the session and booting, because the boot is what applies the
        // overrides to the cabinet's settings.
        s.render_scale_override = c.scale_override;
        s.picture_shape_override = c.shape_override;
        ASSERT_TRUE(boot_cabinet(s, 0));
        const session_cabinet& cab = *s.cabinets[0];
        EXPECT_EQ(cab.settings.scale, c.scale);
        EXPECT_EQ(cab.settings.picture_shape, c.shape);
        EXPECT_EQ(cab.render_scale, c.render_scale);
        EXPECT_EQ(cab.settings.fullscreen, c.fullscreen);
    }
}

// Each failure says why in one line, and leaves the machine drawing and
// the cabinet no longer solo.
TEST(SessionCabinet, BootFailuresSayWhy) {
    // A host that asks for another boot on every reset, so the cabinet can never finish on its
    // own. The script also counts the attempts for the check at the end.
    fake_host::script refusing;
    refusing.on_reset = true;
    struct Case {
        const char* what;
        bool io_board;
        bool file_for_folder;
        // Null keeps the session's usual host.
        fake_host::script* host;
        int slot;
        std::string line;
    };
    const Case cases[] = {
        {"no I/O board", false, false, nullptr, 0,
         "two cabinets: the Model 1 I/O-board ROM is required for independent controls\n"},
        {"a file where the folder goes", true, true, nullptr, 1, "two cabinets: cannot create "},
        {"a game that always asks to boot again", true, false, &refusing, 1,
         "two cabinets: could not initialize cabinet 2 standalone\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree t;
        const std::string d = t.path("data");
        // Slot 1 needs the folder two-cabinets/2; with a plain file of the parent's name in the
        // way it can't be made. Slot 0 wouldn't notice, since it uses the data folder itself.
        if (c.file_for_folder) write_text(d + "/two-cabinets", "not a folder");
        session_state s;
        if (c.io_board)
            session_test::start_session(s, d);
        else
            session_test::start_session(s, d, true, test_support::race_game());
        if (c.host) s.make_host = session_test::fake_hosts(*c.host);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(boot_cabinet(s, c.slot));
        const std::string log = testing::internal::GetCapturedStderr();
        // Searched for as a part of the log: the folder failure goes on with a path that differs
        // from run to run, so its row holds only the beginning.
        EXPECT_TRUE(test_support::has(log, c.line)) << log;
        // The cabinet object is there even after a failed boot and must be fit to look at. Its
        // context may be missing if the boot failed early, hence the check before reading it.
        const session_cabinet& cab = *s.cabinets[c.slot];
        EXPECT_TRUE(cab.frame_output);
        if (cab.context) {
            EXPECT_FALSE(cab.context->solo);
        }
    }
    EXPECT_EQ(refusing.boot_resets, 3) << "three attempts, then the cabinet gives up";
}

// Two cabinets boot together in lockstep through their link; cabinets that
// never pass their boot are named with their phases.
TEST(SessionCabinet, BootCheckOfLinkedCabinets) {
    temp_tree t;
    session_state s;
    session_test::start_session(s, t.path("data"));
    ASSERT_TRUE(boot_cabinet(s, 0));
    ASSERT_TRUE(boot_cabinet(s, 1));
    s.player_count = 2;
    // In slot order, and taken only after both boots, when the cabinets exist.
    model1* const group[2] = {s.cabinets[0].get(), s.cabinets[1].get()};
    s.local_link = s.cabinets[0]->host->make_group_link(group, 2, nullptr);
    ASSERT_TRUE(s.local_link);
    // The solo boots may have taken different numbers of frames, so the lockstep check compares
    // how far each one advanced and not the frame numbers themselves.
    const uint64_t started[2] = {s.cabinets[0]->frame_number, s.cabinets[1]->frame_number};
    ASSERT_TRUE(check_cabinet_boot(s));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(s.cabinets[i]->past_boot()) << "cabinet " << i + 1;
        EXPECT_TRUE(s.cabinets[i]->frame_output);
    }
    EXPECT_GT(s.cabinets[0]->frame_number, started[0]);
    EXPECT_EQ(s.cabinets[0]->frame_number - started[0], s.cabinets[1]->frame_number - started[1])
        << "the link runs them in lockstep";

    // In PC style a reset changes nothing; in arcade style each machine restarts.
    const uint64_t before[2] = {session_test::cabinet_hash(*s.cabinets[0]), session_test::cabinet_hash(*s.cabinets[1])};
    reset_all_cabinets(s);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(session_test::cabinet_hash(*s.cabinets[i]), before[i]) << "PC style";
    s.pc_play_style = false;
    reset_all_cabinets(s);
    for (int i = 0; i < 2; ++i) EXPECT_NE(session_test::cabinet_hash(*s.cabinets[i]), before[i]) << "arcade style";
}

TEST(SessionCabinet, CabinetsThatNeverBootAreNamed) {
    temp_tree t;
    fake_host::script never;
    never.booting = fake_host::boot::never;
    // The first three values come back in the message as phase=7, role=1 and participants=2.
    never.phase = {7, 1, 2, 0};
    session_state s;
    session_test::start_session(s, t.path("data"));
    s.make_host = session_test::fake_hosts(never);
    // Succeeds although the host never gets past its boot, because a lone cabinet 1 leaves that to
    // the later check.
    ASSERT_TRUE(boot_cabinet(s, 0));
    // A second cabinet that never boots can't be built on its own; put the
    // first one's twin there.
    s.player_count = 2;
    // Has a ROM set of its own, copied from the session's, and below it a host with the same
    // script, so both cabinets report the same phases.
    s.cabinets[1] = std::make_unique<session_cabinet>(copy_rom_set(s.regions));
    s.cabinets[1]->host = std::make_unique<fake_host>(&never);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(check_cabinet_boot(s));
    const std::string log = testing::internal::GetCapturedStderr();
    for (const char* line : {"two cabinets: cabinet 1 boot incomplete (phase=7 role=1 participants=2)\n",
                             "two cabinets: cabinet 2 boot incomplete (phase=7 role=1 participants=2)\n"})
        EXPECT_TRUE(test_support::has(log, line)) << log;
    EXPECT_FALSE(test_support::has(log, "cabinet 3")) << "only present cabinets";
    // Exactly the limit, which also shows that cabinet 1 had run no frames before the check.
    EXPECT_EQ(s.cabinets[0]->frame_number, uint64_t(session_boot_frames)) << "the check gives up after 900 frames";
    EXPECT_TRUE(s.cabinets[0]->frame_output);
}

// The parts of a cabinet go in the order the machine and its borrowers need.
std::vector<std::string>* release_record = nullptr;

// Only the destructor matters; the other members are the smallest answers that satisfy the
// interface.
class recorded_replay final : public replay_session {
public:
    ~recorded_replay() override { release_record->push_back("replay"); }
    std::string start(bool, bool, uint64_t, bool, bool) override { return ""; }
    void stop() override {}
    model1* machine() override { return nullptr; }
    race_replay::replay_playback* playback() override { return nullptr; }
    const replay_transport& transport() const override { return t; }
    bool paused() const override { return false; }
    bool interrupted_race() const override { return false; }
    void pause(uint64_t) override {}
    std::string toggle_play(uint64_t) override { return ""; }
    int step_speed(int, uint64_t) override { return 0; }
    std::string set_direction(int, uint64_t) override { return ""; }
    std::string restart(uint64_t) override { return ""; }
    std::string step_forward(uint64_t) override { return ""; }
    std::string change_camera(int) override { return ""; }
    std::string cycle_target(int) override { return ""; }
    std::string advance(uint64_t, bool, bool, double) override { return ""; }
    replay_transport t;
};

class recorded_backend final : public test_support::fake_gpu3d_backend {
public:
    recorded_backend() : fake_gpu3d_backend(true, {}) {}
    ~recorded_backend() override { release_record->push_back("back end"); }
};

// A callable whose copy in the cabinet_context tells when the record goes.
struct context_witness {
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    context_witness() = default;
    context_witness(const context_witness&) = default;
    // The body runs before the member is released, so a count of 1 means that this is the last
    // copy. The temporary that the test assigns from dies while the cabinet's copy lives and
    // therefore records nothing.
    ~context_witness() {
        if (alive.use_count() == 1) release_record->push_back("context");
    }
    void operator()() const {}
};

// Gives two cabinets one display and records what each destruction releases. The order matters
// because textures belong to a renderer and a renderer to its window, so each has to go before
// what it depends on.
TEST(SessionCabinet, DestroyOrder) {
    std::vector<std::string> record;
    release_record = &record;
    fake_host::script script;
    // The hosts report through the script, which gives the "host" entry at the end of each list.
    script.record = &record;
    temp_tree t;
    session_state s;
    session_test::start_session(s, t.path("data"));
    s.make_host = session_test::fake_hosts(script);
    auto display = std::make_shared<local_display>();
    for (int slot = 0; slot < 2; ++slot) {
        ASSERT_TRUE(boot_cabinet(s, slot));
        session_cabinet& c = *s.cabinets[slot];
        // The handles are made-up numbers that are only compared and never followed: 0x10 is the
        // picture, anything else counts as a target.
        c.release_calls.destroy_texture = [](SDL_Texture* t) {
            release_record->push_back(t == reinterpret_cast<SDL_Texture*>(0x10) ? "picture" : "target");
        };
        c.replay = std::make_unique<recorded_replay>();
        c.picture_texture = reinterpret_cast<SDL_Texture*>(0x10);
        c.target_textures.textures = {reinterpret_cast<SDL_Texture*>(0x20), reinterpret_cast<SDL_Texture*>(0x30)};
        // The compositor refers to the same textures: they must go once.
        c.composition.compositor.tex3d = c.target_textures.textures;
        c.gpu_3d = std::make_unique<recorded_backend>();
        c.display = display;
        c.context->settings_changed = context_witness{};
    }
    display->release.destroy_renderer = [](SDL_Renderer*) { release_record->push_back("renderer"); };
    display->release.destroy_window = [](SDL_Window*) { release_record->push_back("window"); };
    display->window = reinterpret_cast<SDL_Window*>(0x40);
    display->renderer = reinterpret_cast<SDL_Renderer*>(0x50);
    // Drops the test's own share, so that only the two cabinets keep the display alive and the
    // last of them to go releases it.
    display.reset();

    destroy_cabinet(s.cabinets[1]);
    EXPECT_EQ(record, (std::vector<std::string>{"replay", "picture", "target", "target", "back end", "context", "host"}))
        << "the window stays while cabinet 1 holds it";
    EXPECT_FALSE(s.cabinets[1]);
    record.clear();
    destroy_cabinet(s.cabinets[0]);
    // The same order as before, with renderer and window after the back end and before the
    // context, now that no other cabinet holds the display.
    EXPECT_EQ(record, (std::vector<std::string>{"replay", "picture", "target", "target", "back end", "renderer",
                                                "window", "context", "host"}));
    // The list is local to this test, so the global mustn't keep pointing to it. Both cabinets are
    // gone by now and nothing is left to record.
    release_record = nullptr;
}

// A plain test game, whose machines are quicker to make than the race's.
const test_support::registered_game plain_game{{.id = "m1session", .title = "Session test", .boot_word = 0x17F0}};

// Five cabinets built and taken down twenty times, in four runs of five
// (each its own entry, for the sanitizer builds' time): every machine,
// recompiler state and host goes with its cabinet, the retired ones too, and
// the sanitizer builds find nothing left behind.
class TwentyCycles : public testing::TestWithParam<int> {};

TEST_P(TwentyCycles, FiveCabinetsBuiltAndDestroyed) {
    temp_tree t;
    fake_host::script script;
    // Static, so the game is built once per process and shared by all cycles and by every run in
    // it.
    static const test_support::end_to_end_game game = test_support::build_end_to_end_game({}, true);
    for (int cycle = 0; cycle < 5; ++cycle) {
        session_state s;
        session_test::start_session(s, t.path("data"), true, game);
        s.regions.game_id = plain_game.profile.id;
        s.make_host = session_test::fake_hosts(script);
        for (int slot = 0; slot < session_slots; ++slot) ASSERT_TRUE(boot_cabinet(s, slot)) << "cycle " << cycle;
        // A retired cabinet leaves its slot empty but stays owned by the session. The frame run
        // below has to cope with the gap, and the cabinet goes when the session does at the end of
        // the cycle.
        s.retired_cabinets.push_back(std::move(s.cabinets[3]));
        s.cabinets[0]->reset();
        run_session_frame(s);
    }
}

// The range is 0 to 3, so four runs of five cycles give the twenty. The value itself isn't used;
// it only makes separate entries.
INSTANTIATE_TEST_SUITE_P(SessionCabinet, TwentyCycles, testing::Range(0, 4));

// Two linked cabinets on their own native code run the very frames two
// interpreted ones do.
TEST(SessionCabinet, CompiledCabinetsMatchInterpretedOnes) {
    constexpr int frames = 600;
    std::vector<uint64_t> hashes[2];
    for (const bool interpret : {true, false}) {
        temp_tree t;
        session_state s;
        session_test::start_session(s, t.path("data"), interpret);
        if (!interpret) s.hints = session_test::race_map();
        // Only keeps the boot messages out of the test's output; the text is thrown away.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(boot_cabinet(s, 0));
        ASSERT_TRUE(boot_cabinet(s, 1));
        testing::internal::GetCapturedStderr();
        s.player_count = 2;
        model1* const group[2] = {s.cabinets[0].get(), s.cabinets[1].get()};
        s.local_link = s.cabinets[0]->host->make_group_link(group, 2, nullptr);
        ASSERT_TRUE(check_cabinet_boot(s));
        std::vector<uint64_t>& h = hashes[interpret ? 0 : 1];
        for (int f = 0; f < frames; ++f) {
            run_session_frame(s);
            // The shift keeps equal cabinets from cancelling out: two hashes of 5 give 5 ^ 10 =
            // 15, where a plain exclusive or would give 0 whatever the machines did.
            h.push_back(session_test::cabinet_hash(*s.cabinets[0]) ^ (session_test::cabinet_hash(*s.cabinets[1]) << 1));
        }
    }
    ASSERT_EQ(hashes[0].size(), hashes[1].size());
    // Stops at the first frame that differs, which is the one to look into; later frames would
    // differ as a consequence.
    for (int f = 0; f < frames; ++f) ASSERT_EQ(hashes[0][f], hashes[1][f]) << "frame " << f;
}

// The menu callbacks of a cabinet reach the session's one menu.
TEST(SessionCabinet, MenuCallbacksReachTheSessionMenu) {
    temp_tree t;
    fake_host::script script;
    session_state s;
    session_test::start_session(s, t.path("data"));
    s.make_host = session_test::fake_hosts(script);
    s.menu = std::make_unique<game_menu>();
    for (int slot = 0; slot < 3; ++slot) {
        ASSERT_TRUE(boot_cabinet(s, slot));
        // Comes after the boot, which creates the context that the callbacks are attached to.
        attach_cabinet_callbacks(s, slot);
    }
    cabinet_context& third = *s.cabinets[2]->context;
    third.push_page(titled("one"));
    third.push_page(titled("two"));
    third.push_page(titled("three"));
    const menu_item back = third.back_item();
    EXPECT_EQ(back.label, "Back");
    EXPECT_EQ(back.help, "Return to the previous menu.");
    back.activate();
    ASSERT_EQ(s.menu->pages.size(), 2u) << "Back pops exactly one page";
    EXPECT_EQ(s.menu->pages.back().title, "two");
    // Takes the place of the top page, "two", so the title changes at the end of the list.
    third.replace_page(titled("other"), 0);
    EXPECT_EQ(s.menu->pages.back().title, "other");
    third.open_service_menu();
    EXPECT_EQ(s.service_menu_cabinet, 2) << "the slot of the cabinet that asked";
}

} // namespace
