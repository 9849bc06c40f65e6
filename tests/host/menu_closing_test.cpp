// Closing the menu keeps a settings change on disk at once, unless the run
// is timed; the game host's answer about resetting comes back either way.
#include "host/menu_closing.h"

#include "game/vr/controls.h"
#include "host/audio_out.h"
#include "host/game_worker.h"
#include "host/loop_switches.h"
#include "host/single_cabinet.h"
#include "menu/game_menu.h"
#include "startup/settings.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/null_game_host.h"
#include "tests/support/video_board.h"
#include "tests/support/build_paths.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

// A host that answers `answer` and may change a cabinet setting of its own
// while applying them (as a changed language does).
class answering_host final : public test_support::null_game_host {
public:
    const ::romset::definition& romset() const override { std::abort(); }
    const control_profile& controls() const override { return game::vr::CONTROLS; }
    int apply_machine_settings() override {
        ++asked;
        if (on_apply) on_apply();
        return answer;
    }
    void on_frame() override {
        if (on_frame_hook) on_frame_hook();
    }
    int answer = 0;
    int asked = 0;
    std::function<void()> on_apply;
    std::function<void()> on_frame_hook;
};

TEST(MenuClosing, WritesAChangeAtOnceUnlessTimed) {
    struct Case {
        const char* name;
        bool changed, timed, writable;
        bool written, changed_after;
    };
    const Case cases[] = {
        {"changed", true, false, true, true, false},
        {"changed in a timed run", true, true, true, false, true},
        {"unchanged", false, false, true, false, false},
        // The end of the run tries again.
        {"changed, the write fails", true, false, false, false, true},
    };
    for (const Case& c : cases) {
        startup_test::temp_tree t;
        // A parent that is a file fails as root too.
        const std::string folder = c.writable ? t.folder("data") : t.file("data", "not a folder");
        const std::string path = folder + "/settings.ini";
        app_settings settings;
        settings.scale = 3;
        settings.picture_shape = 4;
        answering_host host;
        host.answer = 2;
        bool changed = c.changed;
        EXPECT_EQ(keep_settings_on_menu_close(settings, changed, c.timed, path, host), 2) << c.name;
        EXPECT_EQ(host.asked, 1) << c.name;
        EXPECT_EQ(changed, c.changed_after) << c.name;
        ASSERT_EQ(std::filesystem::exists(path), c.written) << c.name;
        if (c.written) {
            const std::string text = startup_test::read_text(path);
            EXPECT_NE(text.find("\nscale = 3\npicture_shape = 4\n"), std::string::npos) << text;
        }
    }
}

// The file goes first and the machine's settings after, so a change the
// game host makes while applying them stays pending for the next write.
TEST(MenuClosing, AChangeMadeWhileApplyingStaysPending) {
    startup_test::temp_tree t;
    const std::string path = t.folder("data") + "/settings.ini";
    answering_host host;
    bool changed = true;
    host.on_apply = [&] {
        EXPECT_TRUE(std::filesystem::exists(path)) << "applied before the write";
        changed = true;
    };
    EXPECT_EQ(keep_settings_on_menu_close(app_settings{}, changed, false, path, host), 0);
    EXPECT_TRUE(changed);
}

test_support::video_game menu_game{"m1menu"};

// The loop itself, on the test game with the menu open from the start (as
// the pause menu would leave it) and no picture: Escape at pass 3 closes
// the menu, and the first machine frame after it ends the run. Nothing
// else in the run writes "settings.ini" (the end-of-run save is the
// program's, not the loop's).
TEST(MenuClosing, TheLoopKeepsTheSettingsAsTheMenuCloses) {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Started once and never shut down, as the menu's own tests do.
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    struct Case {
        const char* name;
        bool changed;
        long quit_after;
        bool written, changed_after;
    };
    const Case cases[] = {
        {"changed", true, -1, true, false},
        {"unchanged", false, -1, false, false},
        {"changed in a timed run", true, 40, false, true},
    };
    for (const Case& c : cases) {
        startup_test::temp_tree t;
        SDL_Window* window = SDL_CreateWindow("menu closing", 640, 480, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_Renderer* renderer = SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        auto menu = std::make_unique<game_menu>();
        ASSERT_TRUE(menu->init(window, renderer, test_support::source_path("assets")));
        menu_page page;
        page.title = "Test";
        menu_item resume;
        resume.label = "Resume";
        page.items.push_back(resume);
        menu->open(page, true);

        answering_host host;
        host.answer = 1;
        bool quit_pushed = false;
        host.on_frame_hook = [&] {
            if (quit_pushed) return;
            quit_pushed = true;
            SDL_Event quit{};
            quit.type = SDL_EVENT_QUIT;
            SDL_PushEvent(&quit);
        };
        const test_support::end_to_end_game game = test_support::build_end_to_end_game();
        auto board = menu_game.make_board(game.polygons, false, game.program);
        loop_switches switches;
        switches.hidden = true;
        switches.step_hz = 60;
        switches.quit_after = c.quit_after;
        switches.events_at = {{3, "esc"}};
        app_settings settings;
        settings.scale = 2;
        settings.picture_shape = 5;
        bool changed = c.changed;
        audio_output audio;
        game_worker worker;
        worker_create(worker);
        // A menu that never closed would hold the loop for good.
        std::atomic<bool> done{false};
        std::thread guard([&] {
            for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (done) return;
            SDL_Event quit{};
            quit.type = SDL_EVENT_QUIT;
            SDL_PushEvent(&quit);
        });
        const cabinet_run run = run_single_cabinet(
            {*board, host, renderer, audio, worker, switches, nullptr, &settings, nullptr, t.path(), menu.get(), &changed, nullptr, nullptr, 0, {}});
        done = true;
        guard.join();
        worker_stop(worker);
        const bool menu_open_at_end = menu->is_open;
        menu.reset();
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);

        EXPECT_FALSE(menu_open_at_end) << c.name;
        EXPECT_GT(run.frames, 0u) << c.name << ": the machine ran once the menu closed";
        EXPECT_EQ(host.asked, 1) << c.name;
        EXPECT_EQ(changed, c.changed_after) << c.name;
        const std::string path = t.path("settings.ini");
        ASSERT_EQ(std::filesystem::exists(path), c.written) << c.name;
        if (c.written) {
            const std::string text = startup_test::read_text(path);
            EXPECT_NE(text.find("\nscale = 2\npicture_shape = 5\n"), std::string::npos) << text;
        }
    }
}

} // namespace
