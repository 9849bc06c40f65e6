// Whole runs of the program in a real window (hidden, on the display the test
// script gives): the end-to-end test game's picture on the screen, compared
// with the machine's own picture of the same moment, and the choices of
// renderer and 3D renderer that the log reports.
#include "link/build_identity.h"
#include "tests/host/pass_trace_file.h"
#include "tests/host/end_to_end_run.h"
#include "tests/startup/probe_run.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/has_text.h"
#include "tests/support/png_file.h"
#include "tests/support/test_display.h"
#include "tests/support/video_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using startup_test::read_text;
using startup_test::temp_tree;

namespace {

using test_support::has;

// An X server of our own with one screen of the given size, for as long as
// the object lives; display() is empty when it didn't start.
class private_x_server {
public:
    explicit private_x_server(const std::string& screen) {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char text[32] = {};
        ssize_t got = 0;
        while (m_pid > 0 && got < static_cast<ssize_t>(sizeof text) - 1) {
            const ssize_t n = read(fds[0], text + got, sizeof text - 1 - static_cast<size_t>(got));
            if (n <= 0) break;
            got += n;
            if (text[got - 1] == '\n') break;
        }
        close(fds[0]);
        if (got > 1) m_display = ":" + std::string(text, static_cast<size_t>(got - 1));
    }
    ~private_x_server() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

using WindowRun = host_test::end_to_end_run;

// Window pixel (x, y) shows the picture's pixel under its centre; at edges
// between colours the scaling may mix neighbours, so a small share may differ.
TEST_F(WindowRun, TheWindowShowsTheMachinesPicture) {
    // The 3D on the GPU by the setting: Auto's CPU notice would cover part of the picture.
    // The renderer's device and targets reset on the way: the picture comes back.
    const auto r = run({"M1_WINDOW=1024x768", "M1_QUIT_AFTER=12", "M1_SHOT_AT=4", "M1_EVENTS_AT=6:reset,8:targets"},
                       "scale = 1\nantialiasing = 2\nrenderer_3d = 1\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test_support::read_png(t.path("work/build/host_window_at.png")).width, 1024) << "the pass M1_SHOT_AT names";
    const auto window = test_support::read_png(t.path("work/build/host_window.png"));
    const auto picture = test_support::read_png(t.path("work/build/host_last.png"));
    ASSERT_EQ(window.width, 1024) << r.err;
    ASSERT_EQ(window.height, 768);
    ASSERT_EQ(picture.width, 496) << "the display size: scale 1, drawn at 2x and shrunk";
    ASSERT_EQ(picture.height, 384);
    test_support::write_png(test_support::picture_path("host_window.png").string(), window);
    test_support::write_png(test_support::picture_path("host_last.png").string(), picture);

    // The logical presentation is 512 x 384 (4:3), letterboxed: 2 window
    // pixels a unit, and the 496-pixel picture fills it. The picture is
    // scaled smoothly (it was drawn at 2x), so a window pixel lies between
    // the colours of the picture's pixels around the one under its centre.
    auto channel = [&](int x, int y, int c) {
        x = std::clamp(x, 0, 495);
        y = std::clamp(y, 0, 383);
        return static_cast<int>(picture.bytes[(static_cast<size_t>(y) * 496 + x) * 4 + c]);
    };
    long long outside = 0;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) {
            const int sx = static_cast<int>((x + 0.5) * 496.0 / 1024.0), sy = y / 2;
            const uint8_t* w = &window.bytes[(static_cast<size_t>(y) * 1024 + x) * 4];
            for (int c = 0; c < 3; ++c) {
                int low = 255, high = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        low = std::min(low, channel(sx + dx, sy + dy, c));
                        high = std::max(high, channel(sx + dx, sy + dy, c));
                    }
                if (w[c] + 2 < low || w[c] > high + 2) {
                    ++outside;
                    break;
                }
            }
        }
    EXPECT_EQ(outside, 0) << "window pixels unlike the machine's picture";
    // The picture is the game's.
    for (const auto& p : test_support::end_to_end_points()) {
        const uint32_t got = uint32_t(channel(p.x, p.y, 0)) << 16 | uint32_t(channel(p.x, p.y, 1)) << 8 |
                             uint32_t(channel(p.x, p.y, 2));
        EXPECT_EQ(got, p.colour) << p.what;
    }
    EXPECT_TRUE(has(r.err, "pictures put together on the GPU (renderer: gpu)\n")) << r.err;
    EXPECT_FALSE(has(r.err, "menu: couldn't load assets/ui")) << r.err;
}

// With 2 window pixels a game line the scanline filter darkens every other
// row; the CRT colours change the picture's colours on the GPU renderer.
TEST_F(WindowRun, ScreenFilterAndCrtColoursOnTheWindow) {
    const auto r = run({"M1_WINDOW=1024x768", "M1_QUIT_AFTER=8"}, "scale = 1\nscreen_filter = 1\ncrt_colours = 3\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto window = test_support::read_png(t.path("work/build/host_window.png"));
    ASSERT_EQ(window.width, 1024) << r.err;
    auto red = [&](int x, int y) { return static_cast<int>(window.bytes[(static_cast<size_t>(y) * 1024 + x) * 4]); };
    // Inside the square (picture rows 221-249, columns 220-276).
    const int x = 512;
    for (int y = 2 * 222; y < 2 * 248; y += 2) {
        const double ratio = static_cast<double>(red(x, y)) / red(x, y + 1);
        EXPECT_NEAR(ratio, 0.8, 0.03) << "rows " << y << " and " << y + 1 << ": " << red(x, y) << " " << red(x, y + 1);
    }
    // BT.601 NTSC at 9300 K mixes a little red into green: pure red isn't.
    const int green = window.bytes[(static_cast<size_t>(2 * 230) * 1024 + x) * 4 + 1];
    EXPECT_GT(green, 10) << "the square's green";
    EXPECT_FALSE(has(r.err, "CRT colours, brightness and gamma: not on this renderer")) << r.err;
}

struct renderer_choice {
    std::vector<std::string> env;
    std::string line;
};

// Each start's log names the renderer it took and why.
void expect_renderer_choices(const std::function<startup_test::probe_result(std::vector<std::string>)>& run,
                             std::initializer_list<renderer_choice> cases, const std::string& images) {
    for (const auto& c : cases) {
        std::vector<std::string> env = c.env;
        env.push_back("M1_QUIT_AFTER=1");
        const auto r = run(env);
        const std::string what = c.env.empty() ? "defaults" : c.env[0];
        EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
        EXPECT_TRUE(has(r.err, c.line)) << what << "\n" << r.err;
        // lavapipe is a software device: Auto keeps the 3D on the CPU.
        EXPECT_TRUE(has(r.err, "3D renderer: Auto (the start) at 2x, antialiasing 1: the CPU (its GPU is drawn on the "
                               "CPU)\n"))
            << what << "\n" << r.err;
        EXPECT_FALSE(std::filesystem::exists(images + "/gpu-start.crashed")) << what << ": the marker is removed";
    }
}

TEST_F(WindowRun, RendererChoiceReasons) {
    expect_renderer_choices([this](std::vector<std::string> env) { return run(std::move(env)); },
                            {
                                {{}, "pictures put together on the GPU (renderer: gpu)\n"},
                                {{"SDL_RENDER_DRIVER=software"},
                                 "pictures drawn on the CPU (renderer: software; this renderer can't)\n"},
                                // SDL's usual renderer, whichever this system has
                                {{"M1_NO_GPU_RENDERER=1"}, "(renderer: "},
                            },
                            images);
}

TEST_F(WindowRun, RendererChoiceReasonsWhenTheGpuCant) {
    expect_renderer_choices(
        [this](std::vector<std::string> env) { return run(std::move(env)); },
        {
            {{"M1_CPU_2D=1"}, "pictures drawn on the CPU (renderer: gpu; M1_CPU_2D)\n"},
            // The self-test's 128 x 112 part is too large: SDL's usual renderer
            // is tried, and fails the same way.
            {{"M1_GPU_MAX=100"}, "SDL's gpu renderer can't put pictures together exactly (couldn't put the picture "
                                 "together (a 128x112 part is larger than this GPU's 100)): SDL's usual renderer instead\n"},
            {{"M1_GPU_MAX=100"}, "; couldn't put the picture together (a 128x112 part is larger than this GPU's 100))\n"},
        },
        images);
    // The marker is written only when a GPU step is tried.
    const auto r = run({"M1_QUIT_AFTER=1", "M1_NO_GPU_RENDERER=1"});
    EXPECT_FALSE(has(r.err, "(renderer: gpu")) << r.err;
}

// lavapipe is a software device: unless M1_GPU_2D keeps the GPU's (as the
// other runs do), the start puts a picture together both ways and the faster
// one composes; pictures the CPU composes are then presented through the
// faster of the gpu renderer and SDL's software one. Which wins is the
// machine's business; the log, the choices and the render-state line must
// agree.
TEST_F(WindowRun, SoftwareGpuRacesTheCpu) {
    const auto r = run({"M1_QUIT_AFTER=3", "M1_GPU_2D"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(has(r.err, "a picture put together on ")) << r.err;
    const bool cpu = has(r.err, " ms: the CPU's\n");
    EXPECT_NE(cpu, has(r.err, " ms: the GPU's\n")) << r.err;
    if (cpu) {
        // The CPU's pictures then go through the faster of the two renderers.
        const bool software = has(r.err, "pictures presented through SDL's software renderer: ");
        EXPECT_NE(software, has(r.err, "pictures presented through the gpu renderer: ")) << r.err;
        const std::string renderer = software ? "software" : "gpu";
        EXPECT_TRUE(has(r.err, "pictures drawn on the CPU (renderer: " + renderer + "; measured faster than ")) << r.err;
        EXPECT_TRUE(has(r.err, "the 2D on the CPU (" + renderer + ", faster than the software GPU" +
                                   (software ? ", presented by SDL's software renderer), " : "), ")))
            << r.err;
        // SDL's software renderer only sleeps for its vsync, to 60 Hz on a
        // display that doesn't say its rate (this one): the loop paces the
        // passes at the fps setting instead.
        if (software) {
            EXPECT_TRUE(has(r.err, ", vsync 0, screen 0.00 Hz, ")) << r.err;
        }
        EXPECT_FALSE(has(r.err, "the GPU couldn't put the pictures together")) << "no notice for a choice" << r.err;
    } else {
        EXPECT_TRUE(has(r.err, "pictures put together on the GPU (renderer: gpu)\n")) << r.err;
        EXPECT_TRUE(has(r.err, "the 2D on the GPU (gpu, faster than the CPU), ")) << r.err;
    }
    const auto kept = run({"M1_QUIT_AFTER=1", "M1_GPU_2D=1"});
    EXPECT_FALSE(has(kept.err, "a picture put together on ")) << kept.err;
    EXPECT_TRUE(has(kept.err, "the 2D on the GPU (gpu), ")) << kept.err;
}

// The default window is 90% of the screen's usable area, never larger
// than 1366 x 768.
TEST_F(WindowRun, WindowFitsTheScreen) {
    const struct {
        const char* screen;
        const char* window;
    } cases[] = {
        {"1000x600x24", "window 900 x 506\n"},
        {"1280x800x24", "window 1152 x 647\n"},
        {"1600x900x24", "window 1366 x 768\n"},
    };
    for (const auto& c : cases) {
        private_x_server x(c.screen);
        ASSERT_FALSE(x.display().empty()) << c.screen << ": no X server";
        const auto r = run({"M1_QUIT_AFTER=1", "DISPLAY", "DISPLAY=" + x.display()});
        EXPECT_TRUE(has(r.err, c.window)) << c.screen << "\n" << r.err;
    }
}

TEST_F(WindowRun, WindowSize) {
    const struct {
        std::string value;
        std::string window;
    } cases[] = {
        {"800x600", "window 800 x 600\n"},
        {"800", "window 1152 x 647\n"},  // not "%dx%d": the default fitted to the 1280 x 800 screen
    };
    for (const auto& c : cases) {
        const auto r = run({"M1_QUIT_AFTER=1", "M1_WINDOW=" + c.value});
        EXPECT_TRUE(has(r.err, c.window)) << c.value << "\n" << r.err;
        EXPECT_TRUE(has(r.err, "render state (the start): 2x (drawn at 2x), antialiasing off, fit, the 3D: Auto (CPU), "
                               "the 2D on the GPU (gpu), "))
            << r.err;
    }
}

// The marker left by a start that died bringing up the GPU: this build's
// skips the GPU and stays; another build's or an empty one is tried again
// and removed; with the 3D on the CPU by setting the marker isn't touched.
TEST_F(WindowRun, GpuStartMarker) {
    const std::string marker = images + "/gpu-start.crashed";
    const std::string own(build::identity());
    const std::string other = "0.0 Jan  1 2020 0123456789";
    const struct {
        std::string contents, settings;
        std::string line;
        bool gpu_renderer, stays;
    } cases[] = {
        {own, "", "the 3D on the CPU: the last start closed while starting the GPU's (" + marker + "; a new build tries",
         false, true},
        {own, "", "the notice: Drawing on the CPU: the graphics driver closed the game the last time the GPU started. "
                  "Press left or right on Display > 3D renderer to try it again from the next start.\n",
         false, true},
        {other, "", "the GPU: " + other + " closed while starting it: this build tries it again\n", true, false},
        {"", "", "the GPU: an older build closed while starting it: this build tries it again\n", true, false},
        {other, "renderer_3d = 0\n", "the 3D on the CPU (the setting): the GPU's from the next start if chosen\n", false,
         true},
    };
    for (const auto& c : cases) {
        t.file("images/gpu-start.crashed", c.contents);
        const auto r = run({"M1_QUIT_AFTER=1"}, c.settings.empty() ? "renderer_3d = 2\n" : c.settings);
        const std::string what = c.contents.empty() ? "empty marker" : c.contents + " " + c.settings;
        EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
        EXPECT_TRUE(has(r.err, c.line)) << what << "\n" << r.err;
        EXPECT_EQ(has(r.err, "(renderer: gpu"), c.gpu_renderer) << what << "\n" << r.err;
        EXPECT_EQ(std::filesystem::exists(marker), c.stays) << what;
        if (c.stays) {
            EXPECT_EQ(read_text(marker), c.contents) << what;
        }
    }
}

// With the 3D on the CPU by setting no marker is read or written; a start
// killed while the GPU starts leaves the marker, and the next start draws on
// the CPU.
TEST_F(WindowRun, GpuStartMarkerAfterAKill) {
    const std::string marker = images + "/gpu-start.crashed";
    const std::string own(build::identity());
    const auto cpu = run({"M1_QUIT_AFTER=1"}, "renderer_3d = 0\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(has(cpu.err, "\nthe GPU: ")) << cpu.err;
    EXPECT_FALSE(has(cpu.err, "the notice")) << cpu.err;

    const auto killed = run({"M1_QUIT_AFTER=1", "M1_TEST_KILL_IN_GPU_START=1"}, "renderer_3d = 2\n");
    EXPECT_EQ(killed.exit_code, -1) << "ended by a signal";
    EXPECT_EQ(read_text(marker), own);
    const auto after = run({"M1_QUIT_AFTER=1"});
    EXPECT_TRUE(has(after.err, "the 3D on the CPU: the last start closed while starting the GPU's")) << after.err;
    EXPECT_TRUE(std::filesystem::exists(marker));
}

} // namespace

namespace {

// The 3D back end on lavapipe: lent to the machine when the player chose
// the GPU and its test picture passes, drawing the same picture as the CPU;
// Auto keeps the CPU for a software device; a test picture that fails puts
// the 3D on the CPU for the run with its notice.
TEST_F(WindowRun, ThreeDOnTheGpu) {
    const std::string settings = "scale = 1\nantialiasing = 2\nrenderer_3d = ";
    const auto gpu = run({"M1_QUIT_AFTER=12"}, settings + "1\n");
    ASSERT_EQ(gpu.exit_code, 0) << gpu.err;
    const auto on_gpu = test_support::read_png(t.path("work/build/host_last.png"));
    for (const char* line : {"GPU startup check: passed backend=", "its test picture is the CPU's, pixel for pixel\n",
                             "3D renderer: the player's setting (the start): the GPU\n", "the 3D: GPU, "})
        EXPECT_TRUE(has(gpu.err, line)) << line << "\n" << gpu.err;
    EXPECT_FALSE(has(gpu.err, "the notice")) << gpu.err;
    EXPECT_FALSE(has(gpu.err, "the 3D at the end: 0 pictures drawn by the GPU")) << gpu.err;
    EXPECT_TRUE(has(gpu.err, "0 drawn by the CPU instead, 0 GPU errors\n")) << gpu.err;

    const auto cpu = run({"M1_QUIT_AFTER=12"}, settings + "2\n");
    ASSERT_EQ(cpu.exit_code, 0) << cpu.err;
    EXPECT_TRUE(has(cpu.err, "3D renderer: Auto (the start) at 1x, antialiasing 2: the CPU (its GPU is drawn on the "
                             "CPU)\n"))
        << cpu.err;
    EXPECT_TRUE(has(cpu.err, "the 3D at the end: 0 pictures drawn by the GPU")) << cpu.err;
    const auto on_cpu = test_support::read_png(t.path("work/build/host_last.png"));
    ASSERT_EQ(on_gpu.width, on_cpu.width);
    EXPECT_TRUE(on_gpu.bytes == on_cpu.bytes) << "the GPU's picture is the CPU's";
    test_support::write_png(test_support::picture_path("host_gpu_3d.png").string(), on_gpu);

    const auto failed = run({"M1_QUIT_AFTER=3", "M1_GPU3D_TEST_DIFF=-1"}, settings + "1\n");
    ASSERT_EQ(failed.exit_code, 0) << failed.err;
    for (const char* line : {"GPU startup check: FAILED backend=", "the 3D on the GPU: the CPU for this run\n",
                             "the 3D: GPU (CPU for this run), ",
                             "the notice: Drawing on the CPU: the GPU drew the 3D wrongly here. Updating macOS may "
                             "help; the next start tries the GPU again.\n",
                             "the 3D at the end: 0 pictures drawn by the GPU"})
        EXPECT_TRUE(has(failed.err, line)) << line << "\n" << failed.err;
}

} // namespace

namespace {

// The test game's pictures put together on the GPU: every one checked
// against the machine's own drawing (M1_GPU_CHECK=1), and the window the same
// as in a run that composes on the CPU (M1_CPU_2D), shrunk by the GPU too.
TEST_F(WindowRun, GpuCompositionShowsTheCpusPicture) {
    const struct {
        const char* settings;
        int tolerance;  // the GPU's linear shrink against the CPU's box filter
    } cases[] = {
        {"scale = 2\nantialiasing = 1\nrenderer_3d = 1\n", 0},
        {"scale = 1\nantialiasing = 2\nrenderer_3d = 1\n", 1},
    };
    for (const auto& c : cases) {
        const auto gpu = run({"M1_WINDOW=1024x768", "M1_QUIT_AFTER=12", "M1_GPU_CHECK=1"}, c.settings);
        ASSERT_EQ(gpu.exit_code, 0) << gpu.err;
        for (const char* line : {"pictures put together on the GPU (renderer: gpu)\n", "the 2D on the GPU (gpu)",
                                 "interpolated pictures", " pictures put together on the GPU checked, 0 differ\n"})
            EXPECT_TRUE(has(gpu.err, line)) << c.settings << line << "\n" << gpu.err;
        EXPECT_FALSE(has(gpu.err, "gpu check: 0 pictures")) << gpu.err;
        EXPECT_FALSE(has(gpu.err, "the notice")) << gpu.err;
        const auto on_gpu = test_support::read_png(t.path("work/build/host_window.png"));

        const auto cpu = run({"M1_WINDOW=1024x768", "M1_QUIT_AFTER=12", "M1_CPU_2D=1"}, c.settings);
        ASSERT_EQ(cpu.exit_code, 0) << cpu.err;
        EXPECT_TRUE(has(cpu.err, "the 2D on the CPU (gpu)")) << cpu.err;
        const auto on_cpu = test_support::read_png(t.path("work/build/host_window.png"));
        ASSERT_EQ(on_gpu.width, on_cpu.width);
        ASSERT_EQ(on_gpu.bytes.size(), on_cpu.bytes.size());
        int largest = 0;
        for (size_t i = 0; i < on_gpu.bytes.size(); ++i)
            largest = std::max(largest, std::abs(int(on_gpu.bytes[i]) - int(on_cpu.bytes[i])));
        EXPECT_LE(largest, c.tolerance) << c.settings;
        test_support::write_png(test_support::picture_path("host_gpu_composed.png").string(), on_gpu);
    }
}

} // namespace

namespace {

// SDL's render resets pushed in the middle of a run: the compositor lets go
// of its textures, makes them again and goes on putting pictures together,
// each still the machine's own.
TEST_F(WindowRun, GpuCompositionRecoversFromRenderResets) {
    const std::string settings = "scale = 2\nantialiasing = 1\nrenderer_3d = 1\n";
    const auto r = run({"M1_WINDOW=1024x768", "M1_QUIT_AFTER=16", "M1_GPU_CHECK=1", "M1_EVENTS_AT=5:reset,9:targets",
                        "M1_TRACE=trace.txt"},
                       settings);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* line : {"test: pass 5: reset\n", "test: pass 9: targets\n", " checked, 0 differ\n"})
        EXPECT_TRUE(has(r.err, line)) << line << "\n" << r.err;
    EXPECT_FALSE(has(r.err, "pictures drawn on the CPU")) << r.err;
    // Pictures were put together after the second reset too.
    const size_t at = r.err.find("gpu check: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_GT(std::atoi(r.err.c_str() + at + 11), 10) << r.err;
    // The trace shows the textures made again after each reset, and the
    // first picture's whole upload.
    const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
    ASSERT_EQ(trace.passes.size(), 16u);
    int made_first = 0, made_after_reset = 0, made_after_targets = 0;
    unsigned long long uploaded = 0;
    for (const auto& p : trace.passes) {
        (p.pass < 5 ? made_first : p.pass < 9 ? made_after_reset : made_after_targets) += p.tex_made;
        uploaded += p.up_kpx;
    }
    EXPECT_GT(made_first, 0);
    EXPECT_GT(made_after_reset, 0);
    EXPECT_GT(made_after_targets, 0);
    EXPECT_GE(uploaded, 3u * 992 * 768 / 1000) << "a whole 3D layer after each reset at least";
    const auto on_gpu = test_support::read_png(t.path("work/build/host_window.png"));
    const auto cpu = run({"M1_WINDOW=1024x768", "M1_QUIT_AFTER=16", "M1_CPU_2D=1"}, settings);
    ASSERT_EQ(cpu.exit_code, 0) << cpu.err;
    EXPECT_TRUE(on_gpu.bytes == test_support::read_png(t.path("work/build/host_window.png")).bytes)
        << "the window after the resets is the CPU-composed one";
}

} // namespace

namespace {

// The window's pixels of two runs, judged as the loop's picture check judges
// them with the 3D from a GPU texture: a channel off by 2 or less counts as
// the same, and more than max(64, 1%) pixels off by more than 8 mismatch.
void expect_same_window(const test_support::rgba_picture& a, const test_support::rgba_picture& b, const char* what) {
    const auto beyond = test_support::compare_pictures(a, b, 8);
    ASSERT_TRUE(beyond.same_size) << what;
    const long long pixels = static_cast<long long>(a.width) * a.height;
    EXPECT_GT(pixels, 0) << what;
    EXPECT_LE(beyond.pixels_beyond, std::max(64LL, pixels / 100))
        << what << ": " << test_support::compare_pictures(a, b, 2).pixels_beyond << " pixels differ";
}

// The 3D bytes read back from pass `from` on.
unsigned long long read_back_bytes(const host_test::trace_file& trace, long long from = 0) {
    unsigned long long bytes = 0;
    for (const auto& p : trace.passes)
        if (p.pass >= from) bytes += p.rb3d;
    return bytes;
}

// The passes that read 3D back, for a failure's message.
std::string read_back_passes(const host_test::trace_file& trace) {
    std::string out;
    for (const auto& p : trace.passes)
        if (p.rb3d) out += " pass " + std::to_string(p.pass) + " kind " + p.kind + ": " + std::to_string(p.rb3d);
    return out;
}

// With SDL's GPU renderer putting the pictures together, the GPU 3D lives on
// the renderer's device and draws straight into the compositor's textures:
// nothing of it comes back to the CPU, and the window is the one a run that
// composes on the CPU shows. M1_G3_OWN_DEVICE moves the back end to a device
// of its own, whose pictures come back (the read-back path), to the same
// window. Blended pictures (120 a second) and whole frames (30) alike.
// M1_G3_NO_VERIFY: the machine's checks of its first GPU pictures against
// the CPU's read those pictures back by design (so do the composition's
// checks, which redraw the picture whole).
struct straight_case {
    const char* settings;
    const char* what;
    bool own_device_too;  // also a run with the back end on a device of its own
};

class StraightRun : public host_test::end_to_end_run {
protected:
    void check_straight_into_the_compositor(const straight_case& c);
};

void StraightRun::check_straight_into_the_compositor(const straight_case& c) {
    auto& r = *this;
    const std::vector<std::string> common = {"M1_WINDOW=1024x768", "M1_QUIT_AFTER=14", "M1_TRACE=trace.txt"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), common.begin(), common.end());
        return more;
    };
    const auto straight = r.run(with({"M1_G3_NO_VERIFY=1"}), c.settings);
    ASSERT_EQ(straight.exit_code, 0) << straight.err;
    for (const char* line : {"the 3D on the GPU: on the renderer's device, straight into its textures\n",
                             "pictures put together on the GPU (renderer: gpu)\n",
                             " of the GPU's pictures straight into the renderer's texture\n"})
        EXPECT_TRUE(has(straight.err, line)) << c.what << ": " << line << "\n" << straight.err;
    EXPECT_FALSE(has(straight.err, "the notice")) << c.what << "\n" << straight.err;
    EXPECT_FALSE(has(straight.err, "come back to the CPU")) << c.what << "\n" << straight.err;
    const auto trace = host_test::read_trace(r.t.path("work/trace.txt"));
    ASSERT_EQ(trace.passes.size(), 14u) << c.what;
    // The first two passes draw their pictures again on purpose: the
    // start-up picture, and the composition's check of picture 1 that the
    // machine draws whole to compare.
    EXPECT_EQ(read_back_bytes(trace, 2), 0u) << c.what << ": no 3D read back;" << read_back_passes(trace);
    const auto on_texture = test_support::read_png(r.t.path("work/build/host_window.png"));

    const auto cpu = r.run(with({"M1_CPU_2D=1"}), c.settings);
    ASSERT_EQ(cpu.exit_code, 0) << cpu.err;
    EXPECT_FALSE(has(cpu.err, "straight into")) << c.what << "\n" << cpu.err;
    expect_same_window(on_texture, test_support::read_png(r.t.path("work/build/host_window.png")), c.what);
    if (!c.own_device_too) return;

    const auto own = r.run(with({"M1_G3_OWN_DEVICE=1", "M1_G3_NO_VERIFY=1"}), c.settings);
    ASSERT_EQ(own.exit_code, 0) << own.err;
    EXPECT_TRUE(has(own.err, "pictures put together on the GPU (renderer: gpu)\n")) << own.err;
    EXPECT_FALSE(has(own.err, "straight into")) << own.err;
    EXPECT_GT(read_back_bytes(host_test::read_trace(r.t.path("work/trace.txt")), 2), 0u) << "the read-back path ran";
    expect_same_window(on_texture, test_support::read_png(r.t.path("work/build/host_window.png")), "own device");
    test_support::write_png(test_support::picture_path("host_gpu_3d_straight.png").string(), on_texture);
}

TEST_F(StraightRun, BlendedPicturesIntoTheCompositor) {
    check_straight_into_the_compositor({"scale = 2\nantialiasing = 1\nrenderer_3d = 1\n", "blended", true});
}

TEST_F(StraightRun, WholeFramesAndTheEdgePass) {
    const straight_case cases[] = {
        {"scale = 2\nantialiasing = 1\nrenderer_3d = 1\nfps = 30\n", "whole frames", false},
        {"scale = 2\nantialiasing = 0\nrenderer_3d = 1\n", "Low antialiasing (the edge pass on the GPU)", false},
    };
    for (const straight_case& c : cases) check_straight_into_the_compositor(c);
}

} // namespace
