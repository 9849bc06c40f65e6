// Closing the menu keeps a settings change on disk at once, unless the run
// is timed; the game host's answer about resetting comes back either way.
#include "host/menu_closing.h"

#include "game/vr/controls.h"
#include "startup/settings.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/null_game_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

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
    int answer = 0;
    int asked = 0;
    std::function<void()> on_apply;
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

} // namespace
