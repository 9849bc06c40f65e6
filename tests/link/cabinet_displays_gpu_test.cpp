// The session's displays on a real GPU (lavapipe under the test display):
// each cabinet's compositor and 3D back end as the settings and switches
// choose them, the 3D drawn straight into the renderer's textures or read
// back, and the views of three players and a shared Live Monitor with the
// CRT filter, then the monitor in a window of its own, saved as PNG files.
#include "host/gpu_composition.h"
#include "host/renderer_choice.h"
#include "link/cabinet_displays.h"
#include "link/view_pictures.h"
#include "render3d/gpu3d.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/has_text.h"
#include "tests/support/parts_board.h"
#include "tests/support/png_file.h"
#include "tests/support/test_display.h"
#include "tests/support/v60_boot_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

using startup_test::scoped_env;
using startup_test::temp_tree;
using test_support::has;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Sets up cabinets by hand on one hidden SDL window and drives the compositor choice, the 3D back
// end choice, full screen and the drawing of views against them. The fixture opens the display,
// and its cabinet() puts a painted board in a slot and hands it the fixture's current display.
// Where a test uses both choices, the compositor's comes first, because the 3D's outcome depends
// on whether the cabinet composes. Results are judged by pixels against the CPU's drawing and by
// log lines caught from stderr, so rewording a message breaks a test.
constexpr const char* display_game_id = "m1sessiondisplay";
// SetUp gives the session's regions the same id, so the two must stay equal.
test_support::video_game display_game{display_game_id};

// A session whose cabinets are boards of tile layers and 3D quads, drawing
// into one window on SDL's GPU renderer.
class SessionDisplayGpu : public testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves out the test's body, but gtest still runs TearDown, which therefore
        // has to cope with no cabinets and no display.
        if (!test_support::has_display()) GTEST_SKIP() << "no display: run under xvfb-run (scripts/test does)";
        // SDL reads the hint when its video subsystem starts, so a driver asked for earlier in the
        // process has to be dropped before start_video().
        SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
        ASSERT_EQ(test_support::start_video(), "");
        // Switches left in the caller's environment would steer the choices under test. They go
        // before the renderer is made; a test that wants one sets it with scoped_env for its own
        // scope.
        for (const char* name : {"M1_GPU_MAX", "M1_CPU_2D", "M1_G3_OWN_DEVICE", "M1_TEST_FAIL_COMPOSE",
                                 "M1_TEST_FAIL_WRAP", "SDL_GPU_DRIVER", "M1_G3_NO_VERIFY"})
            unsetenv(name);
        // The regions are filled before the first cabinet, since cabinet() gives its machine a
        // copy of them.
        s.regions.images[model1::regions::maincpu] = v60asm::boot_image();
        s.regions.game_id = display_game_id;
        s.data_folder = t.path("data");
        display = open_display(1280, 480);
        if (!display) GTEST_SKIP() << "no GPU renderer: " << SDL_GetError();
    }
    // Cabinets go first: they share ownership of the display, so while one lives display.reset()
    // would drop a reference but leave the window and renderer open past SDL's shutdown.
    void TearDown() override {
        for (auto& c : s.cabinets) c.reset();
        display.reset();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // Returns nullptr when the window or SDL's "gpu" renderer can't be made; there is no fallback
    // to another renderer, so a test never runs on the wrong one unnoticed.
    static std::shared_ptr<local_display> open_display(int w, int h) {
        auto d = std::make_shared<local_display>();
        d->window = SDL_CreateWindow("session display", w, h, SDL_WINDOW_HIDDEN);
        if (!d->window) return nullptr;
        d->renderer = create_renderer(d->window, "gpu");
        if (!d->renderer) return nullptr;
        return d;
    }
    // A cabinet in `slot` with its own picture (the seed and the quads'
    // shift), at render scale 2.
    session_cabinet& cabinet(int slot, uint32_t seed = 11) {
        // Filling a slot that is in use destroys the cabinet there, so a reference from an earlier
        // call for that slot is dead afterwards. The quads shift by 20 a slot: 0 for slot 0, 20
        // for slot 1, 40 for slot 2.
        auto c = std::make_unique<session_cabinet>(copy_rom_set(s.regions));
        c->reset();
        test_support::paint_board_in_parts(*c, 2, seed, 20.0f * float(slot));
        c->save_folder = t.path("cabinet " + std::to_string(slot + 1));
        std::filesystem::create_directories(c->save_folder);
        // A test that wants another window must replace the fixture's display before calling this.
        c->display = display;
        s.cabinets[slot] = std::move(c);
        return *s.cabinets[slot];
    }
    // The cabinet's picture composed on the GPU, as the CPU draws it.
    void expect_composed_like_the_cpu(session_cabinet& c, const char* what) {
        // The same board at the same moment goes through both paths: its parts are composed on the
        // GPU and read back into the compositor's pixels, then render_smooth() draws the picture
        // on the CPU into frame_picture. The target size comes from frame_picture, so the two
        // buffers match in width and height.
        make_display_texture(c);
        gpu_parts parts;
        ASSERT_EQ(c.render_parts(0.0, parts, true), 1) << what;
        ASSERT_TRUE(compose_frame_on_gpu(c.composition, c, 1, c.frame_picture.width, c.frame_picture.height,
                                         parts_kind::blended, 0.0))
            << what << ": " << SDL_GetError();
        ASSERT_TRUE(read_render_target(c.composition.compositor)) << what;
        c.render_smooth(0.0, false);
        const picture_comparison r = compare_pictures(c.composition.compositor.pixels.data(),
                                                      c.frame_picture.pixels.data(), c.frame_picture.width,
                                                      c.frame_picture.height, true);
        // No tolerance: one pixel with a different colour fails, whether the 3D was drawn into the
        // renderer's texture or read back.
        EXPECT_EQ(r.differing, 0) << what << ": colours off by " << r.largest;
        size_t lit = 0;  // the quads are red and green
        for (uint32_t p : c.frame_picture.pixels) lit += (p & 0xFFFF00) == 0 || (p & 0xFF00FF) == 0;
        EXPECT_GT(lit, 1000u) << what << ": the 3D shows";
    }

    // Members are destroyed in reverse order, so the folders outlast the session that uses them.
    temp_tree t;
    session_state s;
    std::shared_ptr<local_display> display;
};

TEST_F(SessionDisplayGpu, RendererChoices) {
    // back_end says that a 3D back end exists, on that the machine draws with it, and shared that
    // it lives on the renderer's device. The last row tells them apart: on a device of its own the
    // back end exists and draws, but nothing is shared and the 3D is read back.
    const struct Case {
        const char* name;
        int mode;
        const char* own_device;
        bool back_end, on, shared;
        std::vector<std::string> lines;
    } cases[] = {
        {"CPU", 0, nullptr, false, false, false, {}},
        {"GPU on the renderer's device", 1, nullptr, true, true, true,
         {" 3D renderer: ", " 3D draws directly into renderer textures\n"}},
        {"Auto on a software rasteriser", 2, nullptr, false, false, false,
         {"two cabinets: Auto chose CPU for ", " (its GPU is drawn on the CPU)\n", " 3D renderer: CPU (Auto)\n"}},
        {"GPU on a device of its own", 1, "1", true, true, false, {" 3D renderer: "}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const scoped_env own("M1_G3_OWN_DEVICE", k.own_device);
        // The rows reuse one display, and an earlier row leaves it marked as composing. Without
        // this the next cabinet would count as one joining a display already in use.
        display->composing = false;
        session_cabinet& c = cabinet(0);
        c.settings.renderer_3d = k.mode;
        CaptureStderr();
        ASSERT_TRUE(choose_cabinet_compositor(c));
        EXPECT_TRUE(c.composes);
        // True doesn't mean that the GPU was taken: the CPU and Auto rows expect it as well. The
        // outcome is in gpu_3d and the flags checked below.
        EXPECT_TRUE(choose_cabinet_renderer(c, k.mode));
        const std::string log = GetCapturedStderr();
        for (const std::string& line : k.lines) EXPECT_TRUE(has(log, line)) << line << "\n" << log;
        EXPECT_EQ(has(log, "directly into"), k.shared) << log;
        EXPECT_EQ(c.gpu_3d != nullptr, k.back_end);
        EXPECT_EQ(c.gpu3d_renderer != nullptr, k.back_end) << "the machine borrows the cabinet's back end";
        EXPECT_EQ(c.gpu3d_enabled, k.on);
        EXPECT_EQ(c.gpu_3d_shared, k.shared);
        // Target mode has the 3D drawn into the renderer's own textures, so it has to go together
        // with a shared device.
        EXPECT_EQ(c.gpu3d_target_mode, k.shared);
        EXPECT_EQ(c.renderer_notice, "");
        if (k.mode == 1) {
            EXPECT_TRUE(has(log, "two cabinets: cabinet " + c.save_folder + " 3D renderer: " + c.gpu_3d->name() + "\n"))
                << log;
            EXPECT_EQ(c.gpu3d_checks_left, 3) << "its first three pictures are checked";
            EXPECT_TRUE(c.gpu3d_loose_check) << "the player chose the GPU";
        }
        EXPECT_FALSE(std::filesystem::exists(c.save_folder + "/gpu-start.crashed")) << "the marker went";
        // Both GPU rows get here, so the direct path and the read-back path are held to the same
        // exact picture.
        if (k.on) expect_composed_like_the_cpu(c, k.name);
    }
}

// A renderer that can't wrap the 3D's targets: one line, then the 3D is read
// back and still shows.
TEST_F(SessionDisplayGpu, AFailedWrapReadsThe3dBack) {
    session_cabinet& c = cabinet(0);
    ASSERT_TRUE(choose_cabinet_compositor(c));
    CaptureStderr();
    ASSERT_TRUE(choose_cabinet_renderer(c, 1));
    // gtest allows one stderr capture at a time, so this one is ended, and its text dropped,
    // before the next begins.
    GetCapturedStderr();
    ASSERT_TRUE(c.gpu3d_target_mode);
    // Set after the choice of renderer, so that the cabinet starts out in target mode and the
    // failure comes when the textures are made.
    const scoped_env fail("M1_TEST_FAIL_WRAP", "1");
    CaptureStderr();
    make_display_texture(c);
    // The second call must stay silent: the log is compared whole, so a repeated message would
    // fail the test.
    make_display_texture(c);
    const std::string log = GetCapturedStderr();
    // 992x768 is the 496x384 picture at the cabinet's render scale of 2.
    EXPECT_EQ(log, "two cabinets: no 992x768 renderer textures for the GPU's 3D (M1_TEST_FAIL_WRAP); using readback\n");
    EXPECT_FALSE(c.gpu3d_target_mode);
    EXPECT_FALSE(c.gpu_3d_shared);
    EXPECT_EQ(c.target_textures.textures[0], nullptr);
    EXPECT_TRUE(c.gpu3d_enabled) << "the GPU still draws the 3D";
    expect_composed_like_the_cpu(c, "read back");
}

// A renderer that ignores the GPU texture it is given makes one of its own,
// which the 3D never draws into: that is no wrap.
TEST_F(SessionDisplayGpu, ATextureOfTheRenderersOwnIsNoWrap) {
    // The software renderer draws into this surface, so the surface has to outlive it; the end of
    // the test destroys them in that order.
    SDL_Surface* surface = SDL_CreateSurface(64, 48, SDL_PIXELFORMAT_XRGB8888);
    SDL_Renderer* software = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(software, nullptr) << SDL_GetError();
    // The back end sits on the window renderer's GPU device while the compositor below is given
    // the software renderer, which can't use that device's textures.
    std::unique_ptr<gpu3d> back_end = gpu3d_create_sdlgpu_on(SDL_GetGPURendererDevice(display->renderer));
    ASSERT_NE(back_end, nullptr);
    gpu_compositor g;
    g.renderer = software;
    EXPECT_FALSE(make_gpu3d_textures(g, *back_end, 64, 48, false));
    EXPECT_STREQ(SDL_GetError(), "the renderer made a texture of its own instead of wrapping the 3D's target");
    // A refused wrap leaves neither of the two textures behind, so a caller can't go on with half
    // a pair.
    EXPECT_EQ(g.tex3d[0], nullptr);
    EXPECT_EQ(g.tex3d[1], nullptr);
    back_end.reset();
    SDL_DestroyRenderer(software);
    SDL_DestroySurface(surface);
}

// The blocks run in order on the fixture's session, and a switch set in one ends with its scope.
// choose_cabinet_compositor() returns true throughout, also where the cabinet ends up drawing on
// the CPU; composes tells which it was.
TEST_F(SessionDisplayGpu, CompositorChoices) {
    {
        SCOPED_TRACE("M1_CPU_2D");
        const scoped_env cpu_2d("M1_CPU_2D", "1");
        session_cabinet& c = cabinet(0);
        SDL_Renderer* before = display->renderer;
        CaptureStderr();
        ASSERT_TRUE(choose_cabinet_compositor(c));
        EXPECT_EQ(GetCapturedStderr(), "two cabinets: pictures drawn on the CPU (M1_CPU_2D)\n");
        EXPECT_FALSE(c.composes);
        EXPECT_EQ(display->renderer, before);
    }
    {
        SCOPED_TRACE("a joining cabinet on a shared display");
        // The first cabinet has to make its choice as if the display were new, and before the
        // failure is switched on. It then composes, and the failure hits the joining one alone.
        display->composing = false;
        session_cabinet& first = cabinet(0);
        ASSERT_TRUE(choose_cabinet_compositor(first));
        ASSERT_TRUE(first.composes);
        SDL_Renderer* before = display->renderer;
        const scoped_env fail("M1_TEST_FAIL_COMPOSE", "1");
        session_cabinet& joining = cabinet(1);
        CaptureStderr();
        ASSERT_TRUE(choose_cabinet_compositor(joining));
        ASSERT_TRUE(choose_cabinet_renderer(joining, 1));
        const std::string log = GetCapturedStderr();
        EXPECT_TRUE(has(log, "two cabinets: the compositor failed on a shared display; the joining cabinet keeps its "
                             "renderer and draws on the CPU\n"))
            << log;
        EXPECT_TRUE(has(log, "two cabinets: cabinet " + joining.save_folder +
                                 " 3D renderer: CPU (shared display, no compositor)\n"))
            << log;
        EXPECT_FALSE(joining.composes);
        // display_composing speaks of the window and composes of this cabinet: here the window
        // goes on composing for the first player while the joining cabinet draws on the CPU.
        EXPECT_TRUE(joining.display_composing);
        // The GPU was asked for with mode 1, but without a compositor on the shared display no
        // back end is made.
        EXPECT_EQ(joining.gpu_3d, nullptr);
        EXPECT_EQ(display->renderer, before) << "the players' renderer stays";
        EXPECT_TRUE(first.composes);
        s.cabinets[1].reset();
    }
    {
        SCOPED_TRACE("a failing compositor on a display of its own");
        // The cabinet in slot 1 went at the end of the last block. With this one gone too,
        // replacing the fixture's display lets go of the old window.
        s.cabinets[0].reset();
        display = open_display(640, 480);
        ASSERT_NE(display, nullptr);
        // A limit of 100 is smaller than the 128x112 part of the compositor's self-test, so
        // composing fails. No other player uses this window, so its renderer may be replaced.
        const scoped_env small("M1_GPU_MAX", "100");
        session_cabinet& c = cabinet(0);
        CaptureStderr();
        ASSERT_TRUE(choose_cabinet_compositor(c));
        const std::string log = GetCapturedStderr();
        EXPECT_FALSE(c.composes);
        ASSERT_NE(display->renderer, nullptr);
        EXPECT_STRNE(SDL_GetRendererName(display->renderer), "gpu") << "SDL's default renderer instead";
        EXPECT_TRUE(has(log, "two cabinets: pictures drawn on the CPU (renderer can't compose them)\n")) << log;
        // The display's flag is set although this cabinet doesn't compose, so the flag alone
        // doesn't tell who draws the pictures.
        EXPECT_TRUE(display->composing);
    }
}

// Full screen on the players' window: both display lines, and every
// player's setting follows; new pictures at once.
TEST_F(SessionDisplayGpu, ToggleFullscreen) {
    for (int slot : {0, 1}) cabinet(slot);
    // cabinet() doesn't count players, so the test sets the number itself.
    s.player_count = 2;
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "enter" : "leave");
        // Values the toggle must change: the deadlines start at 99 so that the zeros below prove
        // they were cleared, and settings_changed is lowered again because the first round raised
        // it.
        s.view_deadlines.fill(99);
        for (int slot : {0, 1}) s.cabinets[slot]->settings_changed = false;
        CaptureStderr();
        ASSERT_TRUE(toggle_fullscreen(s, on));
        const std::string log = GetCapturedStderr();
        EXPECT_TRUE(has(log, std::string("display: ") + (on ? "enter" : "leave") + " fullscreen: request: window="))
            << log;
        EXPECT_TRUE(has(log, "display: fullscreen change returned: window=")) << log;
        // It is 3 in both rounds, so the toggle sets the count and doesn't add to it.
        EXPECT_EQ(s.traced_redraws, 3);
        for (int slot : {0, 1}) {
            EXPECT_EQ(s.cabinets[slot]->settings.fullscreen, on) << slot;
            EXPECT_TRUE(s.cabinets[slot]->settings_changed) << slot;
        }
        for (uint64_t d : s.view_deadlines) EXPECT_EQ(d, 0u);
    }
}

// What a person sees: three players and the Live Monitor above them in one
// window, each its own picture under the CRT filter; then two players and
// the monitor in a window of its own. The PNG files are what was drawn.
TEST_F(SessionDisplayGpu, FourViewsWithTheCrtFilter) {
    // Views 720 lines high: the CRT filter darkens every other line.
    display = open_display(1920, 1440);
    // The window divides into four quarters of 960x720, and the sample positions further down rely
    // on that size.
    ASSERT_NE(display, nullptr) << SDL_GetError();
    for (int slot : {0, 1, 2, live_monitor_slot}) {
        // The seeds step by 7 a slot (11, 18, 25 for the players) so that the views differ from
        // one another.
        session_cabinet& c = cabinet(slot, 11 + 7 * uint32_t(slot));
        c.settings.screen_filter = 2;
        // The 3D stays on the CPU: render_smooth() makes these pictures, and the GPU renderer
        // scales and filters them.
        c.settings.renderer_3d = 0;
        c.settings.live_monitor = 1;
    }
    s.player_count = 3;
    const float aspect = 4.0f / 3.0f;
    // A failed ASSERT leaves this lambda but not the test, which goes on to save what was drawn so
    // far.
    auto draw_views = [&](local_display& d, const std::vector<int>& slots, int count, bool monitor_shares) {
        int w = 0, h = 0;
        ASSERT_TRUE(SDL_GetCurrentRenderOutputSize(d.renderer, &w, &h));
        SDL_SetRenderDrawColor(d.renderer, 0, 0, 0, 255);
        SDL_RenderClear(d.renderer);
        for (int slot : slots) {
            session_cabinet& c = *s.cabinets[slot];
            // A monitor of its own window is that window's only view.
            const int view = slot != live_monitor_slot ? slot : monitor_shares ? count : 0;
            // Players use their slot as the view's index and a sharing monitor comes after them:
            // with three players it is view 3.
            const SDL_Rect area = fit_aspect_rect(s.layout, w, h, view, count, monitor_shares, 0.0f);
            c.render_smooth(0.0, false);
            // The texture is made once and kept with the cabinet. It belongs to the renderer that
            // made it, so a cabinet moved to another window needs a new one.
            if (!c.picture_texture)
                c.picture_texture = make_picture_texture(d.renderer, c.frame_picture.width, c.frame_picture.height);
            ASSERT_NE(c.picture_texture, nullptr) << SDL_GetError();
            ASSERT_TRUE(SDL_UpdateTexture(c.picture_texture, nullptr, c.frame_picture.pixels.data(),
                                          c.frame_picture.width * 4));
            const SDL_FRect box = letterbox_rect(area, aspect);
            ASSERT_TRUE(SDL_RenderTexture(d.renderer, c.picture_texture, nullptr, &box)) << SDL_GetError();
            // The filter goes over the picture just drawn, so it has to come after it and use the
            // same area and aspect.
            ASSERT_TRUE(draw_view_filter(s, d.renderer, slot, area, aspect));
        }
    };
    // The PNG passes pngcheck and holds the window's pixels.
    auto saved = [&](local_display& d, const std::string& name) {
        const std::string path = test_support::picture_path(name).string();
        // Nothing is presented between the drawing and this point. The screenshot and the
        // read-back below therefore see the same finished target, whose contents a present would
        // make undefined.
        EXPECT_TRUE(save_screenshot(d.renderer, path));
        // A missing pngcheck gives a non-zero status too, so the tool must be installed for this
        // to pass.
        EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0) << path;
        const test_support::rgba_picture png = test_support::read_png(path);
        SDL_Surface* shot = SDL_RenderReadPixels(d.renderer, nullptr);
        // The renderer may hand back another pixel format. After the conversion a pixel is a
        // 32-bit number with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
        SDL_Surface* rgb = shot ? SDL_ConvertSurface(shot, SDL_PIXELFORMAT_XRGB8888) : nullptr;
        EXPECT_NE(rgb, nullptr) << SDL_GetError();
        if (rgb && png.width == rgb->w && png.height == rgb->h) {
            long long differing = 0;
            for (int y = 0; y < rgb->h; ++y)
                for (int x = 0; x < rgb->w; ++x) {
                    // Rows are stepped by pitch, in bytes, because a surface's rows may be padded
                    // beyond its width.
                    const uint32_t p = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(rgb->pixels) +
                                                                         y * rgb->pitch)[x];
                    const uint8_t* b = &png.bytes[(size_t(y) * png.width + x) * 4];
                    // The PNG's bytes 0x12, 0x34, 0x56 become 0x123456; the mask drops the
                    // surface's unused top byte.
                    differing += ((uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2]) != (p & 0xFFFFFF);
                }
            EXPECT_EQ(differing, 0) << path;
        } else {
            ADD_FAILURE() << path << ": " << png.width << "x" << png.height;
        }
        SDL_DestroySurface(rgb);
        SDL_DestroySurface(shot);
        return png;
    };
    draw_views(*display, {0, 1, 2, live_monitor_slot}, 3, true);
    const test_support::rgba_picture shared = saved(*display, "session_views_shared_monitor.png");
    ASSERT_EQ(shared.width, 1920);
    ASSERT_EQ(shared.height, 1440);
    // Each quarter its own picture: the middle rows of the four differ.
    std::set<std::vector<uint8_t>> quarters;
    for (int q = 0; q < 4; ++q) {
        // The samples start at (200, 360), (1160, 360), (200, 1080) and (1160, 1080). Their 500
        // pixels stay within a quarter's 960, and the set keeps equal rows once, so two views with
        // the same picture would leave fewer than four.
        const int x0 = (q % 2) * 960 + 200, y0 = (q / 2) * 720 + 360;
        const auto* row = &shared.bytes[(size_t(y0) * shared.width + x0) * 4];
        quarters.insert(std::vector<uint8_t>(row, row + 500 * 4));
    }
    EXPECT_EQ(quarters.size(), 4u) << "four distinct pictures";
    for (int slot : {0, 1, 2, live_monitor_slot}) EXPECT_NE(display->filters[slot].texture, nullptr) << slot;

    // Player 3 leaves; the monitor takes a window of its own.
    s.cabinets[2].reset();
    s.player_count = 2;
    // 1 had the monitor share the players' window; 2 asks for a window of its own. The test
    // changes it for the first player alone.
    s.cabinets[0]->settings.live_monitor = 2;
    s.hidden = true;
    CaptureStderr();
    ASSERT_TRUE(open_live_monitor(s));
    EXPECT_TRUE(has(GetCapturedStderr(), "Live Monitor: spectator window, player audio only (monitor muted)\n"));
    // The monitor's cabinet holds the new display, so this reference is good as long as that
    // cabinet keeps it.
    local_display& own = *s.cabinets[live_monitor_slot]->display;
    ASSERT_NE(&own, display.get());
    draw_views(own, {live_monitor_slot}, 1, false);
    saved(own, "session_views_own_monitor.png");
    // The players' window is drawn again with two views and no place for the monitor.
    draw_views(*display, {0, 1}, 2, false);
    saved(*display, "session_views_two_players.png");
}

} // namespace
