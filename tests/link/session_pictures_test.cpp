// The session's pictures: when each view makes one, where it goes in the
// window, the screenshots and the M1_SHOT_AT read-back, drawn by SDL's
// software renderer into a surface that the test reads.
#include "link/session_pictures.h"
#include "link/cabinet_displays.h"
#include "link/view_pictures.h"
#include "tests/link/session_fixture.h"
#include "tests/support/png_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using startup_test::temp_tree;

namespace {

// Drives session_pictures pass by pass with made-up clock times in nanoseconds and checks pixels,
// return codes, stderr lines and PNG files. The fixture holds the session s, the picture state p
// that carries over from pass to pass, and one surface behind the display both cabinets share;
// pass() runs a pass, paint() puts known colours in the window and pixel() reads them back. A view
// makes its next picture once the clock reaches its deadline, so the tests either move the time on
// or zero the deadlines. Deadline, aspect and notice functions are checked without drawing.
constexpr uint64_t ms = 1'000'000;

TEST(SessionPictures, DeadlinesAndAspects) {
    // Periods are whole nanoseconds rounded down. Deadlines stay on their own grid: a pass 3
    // periods and 7 ns late gets the fourth grid point, 5000 + 4 * p30, not its own time plus a
    // period. A deadline of 0 has no grid yet, so it starts from now.
    constexpr uint64_t p30 = 33'333'333, p60 = 16'666'666;
    const struct Case {
        const char* name;
        uint64_t deadline, now;
        int rate;
        uint64_t expected;
    } cases[] = {
        {"the first picture", 0, 1000, 60, 1000 + p60},
        {"not due yet", 5000, 4000, 60, 5000},
        {"due now", 5000, 5000, 30, 5000 + p30},
        {"a late pass makes up nothing", 5000, 5000 + 3 * p30 + 7, 30, 5000 + 4 * p30},
        {"a rate of 0 counts as 1", 0, 0, 0, 1'000'000'000},
    };
    for (const Case& c : cases) EXPECT_EQ(next_view_deadline(c.deadline, c.now, c.rate), c.expected) << c.name;

    // The aspect follows the viewport between two limits: 300x480 is raised to 4:3, and 1280x240
    // (5.33) is cut to 32:9, or kept when wide, where the limit is 64:9. An empty viewport gives
    // 4:3 instead of a division by zero.
    const struct Aspect {
        SDL_Rect viewport;
        bool wide;
        float expected;
    } aspects[] = {{{0, 0, 640, 480}, false, 4.0f / 3.0f}, {{0, 0, 300, 480}, false, 4.0f / 3.0f},
                   {{0, 0, 1280, 240}, false, 32.0f / 9.0f}, {{0, 0, 1280, 240}, true, 1280.0f / 240.0f},
                   {{0, 0, 2000, 200}, true, 64.0f / 9.0f}, {{0, 0, 0, 0}, false, 4.0f / 3.0f}};
    for (const Aspect& a : aspects)
        EXPECT_FLOAT_EQ(view_aspect(a.viewport, a.wide), a.expected) << a.viewport.w << "x" << a.viewport.h;
}

// Two bare cabinets (built, not booted) drawing into one software-rendered
// surface as the players' window.
class SessionPictureWindow : public testing::Test {
protected:
    // The session has to start first, because the cabinets copy their ROM set from s.regions.
    void SetUp() override {
        session_test::start_session(s, t.path("data"));
        // Four bytes a pixel, which pixel() relies on when it reads the surface as 32-bit words.
        surface = SDL_CreateSurface(1280, 480, SDL_PIXELFORMAT_XRGB8888);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        display = std::make_shared<local_display>();
        display->renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_NE(display->renderer, nullptr) << SDL_GetError();
        for (int slot = 0; slot < 2; ++slot) {
            s.cabinets[slot] = std::make_unique<session_cabinet>(copy_rom_set(s.regions));
            s.cabinets[slot]->display = display;
            s.cabinets[slot]->settings.fps = 60;
        }
        s.player_count = 2;
    }
    // Runs even when an ASSERT in SetUp failed, so the surface may still be null. The cabinets and
    // then the fixture let go of the shared display before the surface its renderer draws into is
    // destroyed.
    void TearDown() override {
        for (auto& c : s.cabinets) c.reset();
        display.reset();
        if (surface) SDL_DestroySurface(surface);
    }
    int pass(uint64_t now) {
        picture_pass in;
        in.now_ns = now;
        return session_pictures(s, p, in);
    }
    // Returns 0xRRGGBB. The pitch counts bytes and may exceed four times the width, so the row is
    // found in bytes before x indexes 32-bit words; the mask drops the unused top byte.
    uint32_t pixel(int x, int y) const {
        return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) +
                                                 static_cast<ptrdiff_t>(y) * surface->pitch)[x] &
               0xFFFFFFu;
    }
    // Each cabinet's picture one colour, shown at once.
    void paint(uint64_t now) {
        // The colours must wait for this pass, which fixes each view's aspect for the current
        // layout.
        ASSERT_EQ(pass(now), 0) << "the views settle their aspects";
        const uint32_t colours[2] = {0xE02010, 0x1040D0};
        for (int slot = 0; slot < 2; ++slot) {
            bitmap_rgb32& picture = s.cabinets[slot]->frame_picture;
            std::fill(picture.pixels.begin(), picture.pixels.end(), colours[slot]);
        }
        // The first pass moved both deadlines past now, so a second pass at the same time would
        // make nothing without this.
        s.view_deadlines.fill(0);
        ASSERT_EQ(pass(now), 0);
    }
    test_support::rgba_picture window_picture() const {
        test_support::rgba_picture out{surface->w, surface->h, {}};
        for (int y = 0; y < surface->h; ++y)
            for (int x = 0; x < surface->w; ++x) {
                const uint32_t c = pixel(x, y);
                out.bytes.insert(out.bytes.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255});
            }
        return out;
    }

    // Declared before the session, so destroyed after it: the folder outlives the state that
    // refers to it.
    temp_tree t;
    session_state s;
    session_picture_state p;
    SDL_Surface* surface = nullptr;
    std::shared_ptr<local_display> display;
};

// At 60 passes a second a view at 30 pictures a second makes one every
// other pass, one at 60 in every pass; the window is drawn and presented
// only in passes in which one of its views made a picture.
TEST_F(SessionPictureWindow, PicturesByFrameRate) {
    // Two steps of 16,666,667 ns make 33,333,334, just over the 33,333,333 ns period, so every
    // second pass is due. A step 1 ns shorter would miss the deadline and break the counts.
    s.cabinets[0]->settings.fps = 30;
    s.cabinets[1]->settings.fps = 30;
    int made[2] = {0, 0};
    uint64_t presents_before = 0;
    int presented_passes = 0;
    uint64_t now = 1'000 * ms;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(pass(now), 0);
        // The made flags tell of the latest pass alone, so they are added up here, while presents
        // is a running total and is compared with its last value.
        for (int v = 0; v < 2; ++v) made[v] += p.made[v];
        presented_passes += p.presents != presents_before;
        presents_before = p.presents;
        now += 16'666'667;
    }
    EXPECT_EQ(made[0], 6);
    EXPECT_EQ(made[1], 6);
    EXPECT_EQ(presented_passes, 6) << "a pass without a new picture presents nothing";

    s.cabinets[1]->settings.fps = 60;
    // Both views start a new grid at this pass, so the counts below don't depend on where the
    // first loop ended.
    s.view_deadlines.fill(0);
    made[0] = made[1] = 0;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(pass(now), 0);
        for (int v = 0; v < 2; ++v) made[v] += p.made[v];
        now += 16'666'667;
    }
    EXPECT_EQ(made[0], 6);
    EXPECT_EQ(made[1], 12);

    // A pass a quarter of a second late makes one picture, not fifteen.
    now += 250 * ms;
    ASSERT_EQ(pass(now), 0);
    EXPECT_TRUE(p.made[1]);
    // The late pass fell 22 ns after the 27th grid point of the 60-a-second view, so its next
    // deadline is almost a full period away and 1 ms more doesn't reach it.
    ASSERT_EQ(pass(now + ms), 0);
    EXPECT_FALSE(p.made[1]) << "its next deadline lies ahead";

    // A pass waiting for LAN peers makes no pictures.
    s.view_deadlines.fill(0);
    // Both views are due after the fill, so the waiting flag alone can hold them back.
    picture_pass waiting;
    waiting.now_ns = now + 2 * ms;
    waiting.waiting_for_peers = true;
    ASSERT_EQ(session_pictures(s, p, waiting), 0);
    EXPECT_FALSE(p.made[0] || p.made[1]);
    EXPECT_TRUE(p.pictures_skipped);
}

// Side by side, then top and bottom (F7): each player's picture in its own
// half of the window, written out for a person to look at.
TEST_F(SessionPictureWindow, PlayersSideBySideThenTopBottom) {
    paint(1'000 * ms);
    // Each half is 640x480, exactly 4:3, so the picture fills it and its centre is at x 320 or
    // 960.
    EXPECT_EQ(pixel(320, 240), 0xE02010u) << "player 1 on the left";
    EXPECT_EQ(pixel(960, 240), 0x1040D0u) << "player 2 on the right";
    EXPECT_EQ(p.viewport[0].w, 640);
    EXPECT_FLOAT_EQ(p.aspect[0], 4.0f / 3.0f);
    test_support::write_png(t.path("side_by_side.png"), window_picture());

    s.layout = cabinet_layout::top_bottom;
    paint(2'000 * ms);
    EXPECT_EQ(pixel(640, 120), 0xE02010u) << "player 1 above";
    EXPECT_EQ(pixel(640, 360), 0x1040D0u) << "player 2 below";
    // The half is 1280x240, and 32:9 at 240 lines is about 853 pixels wide, which leaves some 427
    // columns black; x = 5 lies in the left bar.
    EXPECT_EQ(pixel(5, 120), 0u) << "a 32:9 picture leaves bars beside it";
    EXPECT_FLOAT_EQ(p.aspect[1], 32.0f / 9.0f);
    test_support::write_png(t.path("top_bottom.png"), window_picture());
    // The named folder must already exist, or copy_file throws; overwriting lets a repeated run
    // replace its earlier pictures.
    if (const char* keep = std::getenv("M1_KEEP_PICTURES")) {
        std::filesystem::copy_file(t.path("side_by_side.png"), std::string(keep) + "/session_side_by_side.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(t.path("top_bottom.png"), std::string(keep) + "/session_top_bottom.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// F12 twice beside an existing vr_0001.png: vr_0002 and vr_0003, the old
// file untouched; all numbers taken: a line, the session goes on; a name
// that can't be checked ends it.
TEST_F(SessionPictureWindow, Screenshots) {
    const std::string folder = s.data_folder + "/Screenshots";
    std::filesystem::create_directories(folder);
    { std::ofstream(folder + "/vr_0001.png") << "mine"; }
    uint64_t now = 1'000 * ms;
    for (int shot = 0; shot < 2; ++shot) {
        s.screenshot_requested = true;
        testing::internal::CaptureStderr();
        // Steps of 20 ms exceed the 16.7 ms period, so each of these passes has new pictures due.
        ASSERT_EQ(pass(now += 20 * ms), 0);
        EXPECT_FALSE(s.screenshot_requested);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("two cabinets: screenshot " + folder), std::string::npos);
    }
    for (const char* name : {"/vr_0002.png", "/vr_0003.png"}) {
        const auto png = test_support::read_png(folder + name);
        EXPECT_EQ(png.width, 1280) << name;
        EXPECT_EQ(png.height, 480) << name;
    }
    std::ifstream old(folder + "/vr_0001.png");
    std::string kept;
    old >> kept;
    EXPECT_EQ(kept, "mine");

    // The search goes up from this counter: 9999 is tried next and found taken, and the free
    // numbers from 4 to 9998 are not gone back to.
    p.screenshots = 9998;
    { std::ofstream(folder + "/vr_9999.png") << "x"; }
    s.screenshot_requested = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(now += 20 * ms), 0) << "a full folder is no failure";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "two cabinets: Screenshot not saved: numbers up to 9999 are taken\n");
    EXPECT_FALSE(s.screenshot_requested);

    p.screenshots = 10;
    // A link to itself makes the check for vr_0011.png fail with an error instead of answering yes
    // or no, and the pass returns 1.
    std::filesystem::create_symlink(folder + "/vr_0011.png", folder + "/vr_0011.png");  // a loop
    s.screenshot_requested = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(now += 20 * ms), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("two cabinets: screenshot path: "), std::string::npos);
}

// M1_SHOT_AT: at the first pass with that many frames the picture bounds
// and build/host_window_at.png, once.
TEST_F(SessionPictureWindow, ShotAtAFrame) {
    // The read-back goes to a path relative to the working directory, so the test moves into its
    // own tree and must come back, as the directory belongs to the whole process.
    const std::string here = std::filesystem::current_path();
    std::filesystem::create_directories(t.path("run/build"));
    ASSERT_EQ(chdir(t.path("run").c_str()), 0);
    s.shot_at = 60;
    s.frames = 59;
    testing::internal::CaptureStderr();
    // The codes are summed and checked after the return to the old directory; an ASSERT on a pass
    // here could leave later tests in the temporary tree.
    int code = pass(1'000 * ms);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Frame 60 itself is skipped, so the shot must be taken at or after the wanted count, not on
    // an exact match.
    s.frames = 61;
    testing::internal::CaptureStderr();
    code += pass(1'001 * ms);
    // One more pass with the condition still true: the log below holds each line once.
    code += pass(1'100 * ms);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log,
              "two cabinets: picture bounds view=1 window=1280x480 x=0.000 y=0.000 w=640.000 h=480.000\n"
              "two cabinets: picture bounds view=2 window=1280x480 x=640.000 y=0.000 w=640.000 h=480.000\n");
    EXPECT_EQ(test_support::read_png(t.path("run/build/host_window_at.png")).width, 1280);
    EXPECT_TRUE(p.shot_taken);
}

// A pass comes first so that the views have deadlines to lose. The reset must clear composes, drop
// the textures without keeping stale pointers, and zero the deadlines.
TEST_F(SessionPictureWindow, RenderDeviceReset) {
    ASSERT_EQ(pass(1'000 * ms), 0);
    s.cabinets[1]->composes = true;
    testing::internal::CaptureStderr();
    forget_render_device(s, p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "two cabinets: renderer reset; drawing whole pictures until restart\n");
    EXPECT_FALSE(s.cabinets[1]->composes);
    EXPECT_EQ(s.cabinets[0]->picture_texture, nullptr) << "forgotten with the device";
    EXPECT_EQ(s.view_deadlines[0], 0u) << "new pictures at once";
}

// Lines are joined by newlines with none at the end: the pause, the players in order, then the
// monitor. A lone player's notice has no prefix, while the monitor's has one whatever the player
// count.
TEST(SessionPictures, NoticeText) {
    temp_tree t;
    session_state s;
    session_test::start_session(s, t.path("data"));
    for (int slot : {0, 1, live_monitor_slot}) s.cabinets[slot] = std::make_unique<session_cabinet>(copy_rom_set(s.regions));
    s.player_count = 1;
    EXPECT_EQ(session_notice_text(s, true), "Paused");
    s.cabinets[0]->renderer_notice = "The GPU failed.";
    s.cabinets[live_monitor_slot]->renderer_notice = "CPU.";
    EXPECT_EQ(session_notice_text(s, true), "Paused\nThe GPU failed.\nLive Monitor: CPU.");
    s.player_count = 2;
    s.cabinets[1]->renderer_notice = "Two.";
    EXPECT_EQ(session_notice_text(s, false), "Player 1: The GPU failed.\nPlayer 2: Two.\nLive Monitor: CPU.");
}

// Two cabinets booted and linked as a session makes them, a second of
// frames, then their pictures side by side and, after F7, one above the
// other: both halves show a picture, written out for a person to look at.
TEST_F(SessionPictureWindow, BootedLinkedCabinets) {
    // The bare cabinets from SetUp make way for booted ones. The count is raised before each boot,
    // and the link is set up once both machines exist.
    for (auto& c : s.cabinets) c.reset();
    s.player_count = 1;
    ASSERT_TRUE(boot_cabinet(s, 0));
    s.player_count = 2;
    ASSERT_TRUE(boot_cabinet(s, 1));
    ASSERT_TRUE(setup_cabinet_link(s));
    ASSERT_NE(s.local_link, nullptr) << "two players run linked";
    ASSERT_TRUE(check_cabinet_boot(s));
    for (int f = 0; f < 60; ++f) run_session_frame(s);
    // The booted cabinets are new objects, so they need the fixture's display before a pass can
    // draw them into the surface.
    for (int slot = 0; slot < 2; ++slot) s.cabinets[slot]->display = display;
    // Samples every fourth pixel both ways. Either layout gives 19,200 samples a half, so more
    // than 1000 lit asks for about 5 percent, which black bars can't supply.
    const auto lit = [&](SDL_Rect r) {
        int n = 0;
        for (int y = r.y; y < r.y + r.h; y += 4)
            for (int x = r.x; x < r.x + r.w; x += 4) n += pixel(x, y) != 0;
        return n;
    };
    ASSERT_EQ(pass(1'000 * ms), 0);
    EXPECT_GT(lit({0, 0, 640, 480}), 1000) << "player 1's picture on the left";
    EXPECT_GT(lit({640, 0, 640, 480}), 1000) << "player 2's picture on the right";
    test_support::write_png(t.path("linked_side_by_side.png"), window_picture());
    s.layout = cabinet_layout::top_bottom;
    // Makes the new layout's pictures due at once, whatever rate the booted cabinets run at.
    s.view_deadlines.fill(0);
    ASSERT_EQ(pass(1'100 * ms), 0);
    EXPECT_GT(lit({0, 0, 1280, 240}), 1000) << "player 1's picture above";
    EXPECT_GT(lit({0, 240, 1280, 240}), 1000) << "player 2's picture below";
    test_support::write_png(t.path("linked_top_bottom.png"), window_picture());
    if (const char* keep = std::getenv("M1_KEEP_PICTURES"))
        for (const char* name : {"linked_side_by_side.png", "linked_top_bottom.png"})
            std::filesystem::copy_file(t.path(name), std::string(keep) + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
    // The link goes before the machines it links.
    s.local_link.reset();
}

} // namespace
