// The overlay: visibility, the toast timer on the test's clock, the notice
// and the replay bar, and where render places the toast and the panel.
#include "tests/menu/menu_fixture.h"
#include "tests/support/build_paths.h"

#include <cmath>
#include <limits>

namespace {

using namespace menu_test;

// A missing element counts as not visible, so a check for false alone doesn't prove that the id
// exists.
bool visible(Rml::Element* e) { return e && e->IsVisible(); }

// A toast's time lives in one of two fields: toast_pending holds the seconds left while the menu
// is open, toast_deadline the end in clock milliseconds while it is closed. A deadline of 0 means
// no countdown is running.
TEST_F(menu_fixture, ToastWaitsForTheClosedMenuAndKeepsItsTime) {
    // Raised while the menu is open: nothing shows until it closes, then the whole 4 s.
    menu->open(page_of("P", {"a"}), true);
    menu->toast("Saved", 4, game_menu::toast_side::standard);
    // The clock starts at 1000, so a 4 s countdown begun at the toast call would be over at
    // exactly this time.
    clock = 5000;
    menu->render();
    EXPECT_EQ(menu->toast_deadline, 0u);
    EXPECT_FALSE(visible(overlay_element("toast")));
    menu->close();
    clock = 9000;
    menu->render();
    // Counted from the first render after closing: 9000 + 4 * 1000.
    EXPECT_EQ(menu->toast_deadline, 13000u);
    EXPECT_TRUE(overlay_shown());
    EXPECT_TRUE(visible(overlay_element("toast")));
    EXPECT_EQ(overlay_markup("toast"), "<span>Saved</span>");

    // Opened 1 s into it: frozen with 3 s left, shown for those 3 s after closing.
    clock = 10000;
    menu->open(page_of("P", {"a"}), true);
    // 13000 - 10000 leaves 3000 ms.
    EXPECT_DOUBLE_EQ(menu->toast_pending, 3.0);
    EXPECT_EQ(menu->toast_deadline, 0u);
    // The 50 s under the open menu cost the toast nothing: the new deadline is 60000 + 3000.
    clock = 60000;
    menu->render();
    menu->close();
    menu->render();
    EXPECT_EQ(menu->toast_deadline, 63000u);
    clock = 62999;
    menu->render();
    EXPECT_EQ(overlay_markup("toast"), "<span>Saved</span>");
    // The deadline itself is already too late: the toast shows at 62999 and is gone at 63000.
    clock = 63000;
    menu->render();
    EXPECT_EQ(overlay_markup("toast"), "");
    EXPECT_EQ(menu->toast_deadline, 0u);
    EXPECT_FALSE(overlay_shown()) << "nothing left to show";

    // A toast whose time ran out while the menu was closed is gone when the menu opens.
    menu->toast("Old", 1, game_menu::toast_side::left);
    EXPECT_TRUE(overlay_element("toast")->IsClassSet("left"));
    menu->render();
    // No render happens between the end of this 1 s toast and the open, so open itself must drop
    // it instead of freezing a time that has already run out.
    clock = 70000;
    menu->open(page_of("P", {"a"}), true);
    EXPECT_EQ(overlay_markup("toast"), "");
    EXPECT_EQ(menu->toast_pending, 0);
}

TEST_F(menu_fixture, VisibilityFollowsTheMenu) {
    menu->set_fps("60 FPS");
    EXPECT_TRUE(overlay_shown());
    EXPECT_TRUE(visible(overlay_element("fps")));
    ASSERT_TRUE(menu->set_notice("Paused", false, game_menu::notice_style::plain));
    menu->open(page_of("P", {"a"}), true);
    EXPECT_FALSE(visible(overlay_element("fps"))) << "the frame rate hides under the menu";
    EXPECT_FALSE(overlay_shown()) << "a notice not over the menu hides the whole overlay";
    // The same text again, now allowed over the menu: a changed flag alone must update the
    // overlay.
    ASSERT_TRUE(menu->set_notice("Paused", true, game_menu::notice_style::notification));
    EXPECT_TRUE(overlay_shown());
    EXPECT_TRUE(visible(overlay_element("notice")));
    EXPECT_TRUE(overlay_element("notice")->IsClassSet("notification"));
    menu->close();
    // Empty texts clear the frame rate and the notice, which leaves the overlay nothing to show.
    menu->set_fps("");
    ASSERT_TRUE(menu->set_notice("", false, game_menu::notice_style::plain));
    EXPECT_FALSE(overlay_shown());
}

// Uses the document's count of markup writes to show that unchanged texts are not written again.
// Each count is read just before the calls it judges.
TEST_F(menu_fixture, NoticeAndReplayBarWriteOnlyChanges) {
    Rml::ElementDocument* overlay = menu->backend->overlay;
    ASSERT_TRUE(menu->set_notice("Paused & <waiting>", false, game_menu::notice_style::notification));
    // The text is escaped, so a notice can't add elements of its own.
    EXPECT_EQ(overlay_markup("notice"), "<span>Paused &amp; &lt;waiting&gt;</span>");
    const unsigned long after_notice = overlay->markup_writes();
    ASSERT_TRUE(menu->set_notice("Paused & <waiting>", false, game_menu::notice_style::notification));
    EXPECT_EQ(overlay->markup_writes(), after_notice) << "the same notice twice is written once";

    ASSERT_TRUE(menu->set_replay_progress(0.25, "2x", "0:10.0", "0:40.0"));
    // The bar and the notice share one element, so the class of the one must go when the other
    // takes over.
    EXPECT_FALSE(overlay_element("notice")->IsClassSet("notification"));
    EXPECT_TRUE(overlay_element("notice")->IsClassSet("progress"));
    EXPECT_EQ(overlay_markup("replay-marker"), "2x");
    const std::string bar = overlay_markup("notice");
    struct Case {
        const char* name;
        double fraction;
        const char* marker;
        const char* elapsed;
        const char* duration;
    };
    // Each line has one bad argument. NaN needs its own check: it compares false with everything,
    // so testing for below 0 or above 1 would let it through. The elapsed text differs from the
    // one on show, so a call applied in part would be noticed.
    const Case refused[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN(), "2x", "0:20.0", "0:40.0"},
        {"1.5", 1.5, "2x", "0:20.0", "0:40.0"},
        {"negative", -0.1, "2x", "0:20.0", "0:40.0"},
        {"infinite", std::numeric_limits<double>::infinity(), "2x", "0:20.0", "0:40.0"},
        {"empty marker", 0.5, "", "0:20.0", "0:40.0"},
        {"empty elapsed", 0.5, "2x", "", "0:40.0"},
        {"empty duration", 0.5, "2x", "0:20.0", ""},
    };
    const unsigned long before = overlay->markup_writes();
    for (const auto& c : refused) EXPECT_FALSE(menu->set_replay_progress(c.fraction, c.marker, c.elapsed, c.duration)) << c.name;
    EXPECT_EQ(overlay->markup_writes(), before) << "refused calls change nothing";
    EXPECT_EQ(overlay_markup("notice"), bar);

    // The same texts again: only the bar moves, no markup is written.
    ASSERT_TRUE(menu->set_replay_progress(0.5, "2x", "0:10.0", "0:40.0"));
    EXPECT_EQ(overlay->markup_writes(), before);
    ASSERT_TRUE(menu->set_replay_progress(0.5, "1x", "0:20.0", "0:40.0"));
    // The marker goes from 2x to 1x and the elapsed time from 0:10.0 to 0:20.0; the duration stays
    // and isn't written.
    EXPECT_EQ(overlay->markup_writes(), before + 2) << "the two changed texts";
    // The bar is shown over the menu without being asked to, unlike a notice, which takes a flag
    // for it.
    EXPECT_TRUE(menu->notice_over_menu);
    EXPECT_EQ(menu->notice_text, "0:40.0");
    // A plain notice replaces the bar.
    ASSERT_TRUE(menu->set_notice("Paused", false, game_menu::notice_style::plain));
    EXPECT_EQ(overlay_markup("notice"), "<span>Paused</span>");
    EXPECT_FALSE(overlay_element("notice")->IsClassSet("progress"));
}

TEST_F(menu_fixture, RenderPlacesTheToastAndLiftsThePanel) {
    // The window's height in pixels. At 720 one dp is one pixel, so the distances below can be
    // compared directly.
    const float h = 720;
    // Distance from an element's bottom edge to the bottom of the window: a top of 640 and a
    // height of 40 give 720 - 680 = 40.
    const auto bottom_of = [&](Rml::Element* e) { return h - (e->GetAbsoluteTop() + e->GetBoxSize().y); };
    // The top of the content box, so the notice's own padding is not counted as part of it.
    const auto notice_top = [&] { return overlay_element("notice")->GetAbsoluteOffset(Rml::BoxArea::Content).y; };

    menu->toast("Hello", 4, game_menu::toast_side::standard);
    menu->render();
    EXPECT_NEAR(bottom_of(overlay_element("toast")), 40, 0.5) << "alone, 40 dp up";
    ASSERT_TRUE(menu->set_notice("Paused", false, game_menu::notice_style::notification));
    menu->render();
    // With the notice's content starting at 660, for example, the toast's bottom edge would be 8 +
    // 720 - 660 = 68 above the window's.
    EXPECT_NEAR(bottom_of(overlay_element("toast")), 8 + h - notice_top(), 0.5) << "8 dp above a notification";
    ASSERT_TRUE(menu->set_replay_progress(0.5, "1x", "0:01.0", "0:02.0"));
    menu->render();
    EXPECT_NEAR(bottom_of(overlay_element("toast")), 40, 0.5) << "the replay bar isn't a notification";

    Rml::Element* panel = menu_element(menu->backend->menu, "panel");
    menu->open(page_of("P", {"a"}), true);
    menu->render();
    EXPECT_NEAR(bottom_of(panel), 20 + h - notice_top(), 0.5) << "lifted to clear the replay bar by 20 dp";
    ASSERT_TRUE(menu->set_notice("", false, game_menu::notice_style::plain));
    menu->render();
    // With the notice cleared the panel must come back down, so its place is worked out again and
    // not only ever raised.
    EXPECT_NEAR(bottom_of(panel), 20, 0.5);
}

TEST_F(menu_fixture, ResizeScrollsTheSelectedRowBackIntoView) {
    menu_page page;
    // Takes the single row out of a throwaway page. Forty of them are more than the list can show
    // at once.
    for (int k = 0; k < 40; ++k) page.items.push_back(page_of("", {"row"}).items[0]);
    menu->open(page, true);
    // The last row is in view only if the list has scrolled.
    menu->select(39);
    menu->render();
    Rml::Element* rows = menu_element(menu->backend->menu, "rows");
    // True when the whole row lies inside the list, with half a pixel allowed for rounding at each
    // edge.
    const auto in_view = [&] {
        Rml::Element* row = menu_element(menu->backend->menu, "r39");
        const float top = row->GetAbsoluteTop(), list_top = rows->GetAbsoluteTop();
        return top >= list_top - 0.5f && top + row->GetBoxSize().y <= list_top + rows->GetBoxSize().y + 0.5f;
    };
    EXPECT_TRUE(in_view());
    SDL_SetWindowSize(window, 1920, 1080);
    SDL_Event pump;
    // Empties the event queue so that SDL can process the resize before the size is read.
    while (SDL_PollEvent(&pump)) {}
    int w = 0, h = 0;
    SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
    if (h != 1080) GTEST_SKIP() << "the window didn't resize (" << w << "x" << h << ")";
    // Nothing selects a row after the resize, so this render alone must apply the new scale and
    // scroll again.
    menu->render();
    // 1080 / 720 = 1.5.
    EXPECT_FLOAT_EQ(menu->backend->context->GetDensityIndependentPixelRatio(), 1.5f);
    EXPECT_TRUE(in_view());
}

// Each call must return quietly on a menu that never got a window, and leave no state behind: no
// page, no open flag, no frame rate text.
TEST(menu_without_init, DoesNothing) {
    game_menu menu;
    EXPECT_FALSE(menu.ready());
    menu.open(page_of("P", {"a"}), true);
    EXPECT_FALSE(menu.is_open);
    EXPECT_TRUE(menu.pages.empty());
    EXPECT_FALSE(menu.set_notice("x", false, game_menu::notice_style::plain));
    EXPECT_FALSE(menu.set_replay_progress(0.5, "a", "b", "c"));
    menu.toast("x", 4, game_menu::toast_side::standard);
    menu.set_fps("60");
    menu.render();
    EXPECT_TRUE(menu.fps_text.empty());
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    EXPECT_FALSE(menu.handle_event(e));
}

TEST(menu_without_init, MissingAssetsFailInit) {
    // This test doesn't use the fixture, so it has to start the video itself.
    ASSERT_TRUE(start_video());
    SDL_Window* window = SDL_CreateWindow("menu test", 320, 200, 0);
    SDL_Renderer* renderer = SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER);
    {
        game_menu menu;
        EXPECT_FALSE(menu.init(window, renderer, "/no/such/assets"));
        EXPECT_FALSE(menu.ready());
    }
    {
        // The failed init above must leave nothing behind that stops the next menu in the same
        // process. The inner scopes also destroy both menus before the renderer they were given.
        game_menu menu;  // a later menu still starts
        EXPECT_TRUE(menu.init(window, renderer, test_support::source_path("assets")));
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
}

} // namespace
