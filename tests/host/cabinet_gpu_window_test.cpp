// A cabinet's GPU on the real thing (lavapipe under a test display): which
// renderers put a cabinet's pictures together and what a rejection logs, a
// 3D back end started and checked, and a shared display taken down.
#include "host/cabinet_gpu.h"
#include "host/gpu_composition.h"
#include "host/local_display.h"
#include "host/machine_gpu3d.h"

#include "board/model1.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/gpu_renderer_fixture.h"
#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using startup_test::scoped_env;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Each test hands a freshly built cabinet_gpu or local_display to the host function it checks, on
// real SDL objects, then compares the return value, the state left behind and the text written to
// stderr. The live GPU renderer comes from the fixture; other objects are made in the test that
// uses them. Stderr is captured around the one call under test, so setup noise stays out of the
// comparison. Teardown order matters: a composition is ended before its renderer goes, and a
// renderer before the surface it draws into.
class CabinetGpuWindow : public test_support::gpu_renderer_fixture {};

TEST_F(CabinetGpuWindow, ComposeCheck) {
    // The software renderer draws straight into this surface, so the surface has to outlive it;
    // the end of the test destroys the two in that order.
    SDL_Surface* surface = SDL_CreateSurface(64, 32, SDL_PIXELFORMAT_XRGB8888);
    SDL_Renderer* software = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(software, nullptr) << SDL_GetError();
    // With M1_GPU_MAX at 100 the 128x112 part is too large in both directions, so the composition
    // fails on any GPU, however large its real limit.
    const char* rejected = "two cabinets: compositor rejected gpu (couldn't put the picture together (a 128x112 part "
                           "is larger than this GPU's 100))\n";
    struct Case {
        const char* name;
        const char *cpu_2d, *fail_compose, *gpu_max;
        bool shared, on_software;
        bool composes;
        const char* reason;
        const char* logged;
    };
    const Case cases[] = {
        {"gpu on lavapipe", nullptr, nullptr, nullptr, false, false, true, "", ""},
        {"M1_CPU_2D", "1", nullptr, nullptr, false, false, false, "M1_CPU_2D", ""},
        {"M1_TEST_FAIL_COMPOSE, shared", nullptr, "1", nullptr, true, false, false, "M1_TEST_FAIL_COMPOSE", ""},
        {"M1_TEST_FAIL_COMPOSE, not shared", nullptr, "1", nullptr, false, false, true, "", ""},
        {"shared without the switch", nullptr, nullptr, nullptr, true, false, true, "", ""},
        {"the software renderer", nullptr, nullptr, nullptr, false, true, false, "this renderer can't", ""},
        {"a failing composition", nullptr, nullptr, "100", false, false, false,
         "couldn't put the picture together (a 128x112 part is larger than this GPU's 100)", rejected},
    };
    for (const Case& c : cases) {
        // The three guards come before the composition and the cabinet, so the values are in force
        // for all that follows in this pass.
        const scoped_env cpu_2d("M1_CPU_2D", c.cpu_2d), fail("M1_TEST_FAIL_COMPOSE", c.fail_compose),
            gpu_max("M1_GPU_MAX", c.gpu_max);
        gpu_composition composition;
        cabinet_gpu cabinet;
        cabinet.renderer = c.on_software ? software : renderer;
        cabinet.composition = &composition;
        cabinet.shared_display = c.shared;
        // Accepted cases expect an empty reason, so starting from other text shows that
        // compose_check clears it rather than leaving it alone.
        std::string reason = "stale";
        CaptureStderr();
        EXPECT_EQ(compose_check(cabinet, &reason), c.composes) << c.name;
        const std::string log = GetCapturedStderr();
        EXPECT_EQ(reason, c.reason) << c.name;
        // The composition's own findings may come before; a rejection says so in one line.
        const size_t line = log.find("two cabinets: ");
        // A missing rejection line counts as empty text. When there is one, everything from it to
        // the end of the log must match, so nothing may follow it.
        EXPECT_EQ(line == std::string::npos ? "" : log.substr(line), c.logged) << c.name << "\n" << log;
        end_gpu_composition(composition);
    }
    SDL_DestroyRenderer(software);
    SDL_DestroySurface(surface);
}

// One real start: Auto on lavapipe, a software rasteriser that draws the
// CPU's picture, keeps the back end and leaves the 3D on the CPU.
TEST_F(CabinetGpuWindow, ARealStartOnLavapipe) {
    auto machine = test_support::make_vr_machine();
    cabinet_gpu cabinet;
    cabinet.machine = machine.get();
    // The machine is declared before the cabinet, so the cabinet and the back end it owns are
    // destroyed first, while the machine they refer to still exists.
    cabinet.backend = lend_gpu3d(*machine, false);
    ASSERT_NE(cabinet.backend, nullptr) << SDL_GetError();
    CaptureStderr();
    EXPECT_TRUE(start_cabinet_gpu3d(cabinet, 2));
    const std::string log = GetCapturedStderr();
    // The \1 ties both lines to one back end name, and 190464 is 496 x 384. Picture differences
    // and times vary from run to run, so only their form is checked.
    const std::regex lines(
        "GPU startup check: begin backend=([^\\n]+) shared=0 size=496x384\n"
        "GPU startup check: passed backend=\\1 shared=0 completed=1 pixels=190464 differ=\\d+ coverage=\\d+ "
        "beyond_rounding=\\d+ max_channel_delta=\\d+ rounding_limit=8 cpu_ms=\\d+\\.\\d{3} gpu_ms=\\d+\\.\\d{3} "
        "SDL_error=none reported\n");
    EXPECT_TRUE(std::regex_search(log, lines)) << log;
    EXPECT_NE(cabinet.backend, nullptr);
    // Asking the back end, instead of expecting false, lets the test hold on a hardware GPU too,
    // where Auto switches the 3D over.
    EXPECT_EQ(cabinet.gpu_active, !cabinet.backend->is_software());
    EXPECT_EQ(machine->gpu3d_enabled, cabinet.gpu_active) << "the machine draws where the cabinet says";
    EXPECT_FALSE(machine->gpu3d_loose_check);
}

// Two cabinets hold one display of real SDL objects; only the second
// release takes it down, with no complaint from SDL.
TEST_F(CabinetGpuWindow, ASharedDisplayGoesWithItsLastHolder) {
    auto first = std::make_shared<local_display>();
    local_display& d = *first;
    d.window = SDL_CreateWindow("shared display", 64, 32, SDL_WINDOW_HIDDEN);
    ASSERT_NE(d.window, nullptr) << SDL_GetError();
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, d.window);
    SDL_SetStringProperty(props, SDL_PROP_RENDERER_CREATE_NAME_STRING, "gpu");
    // SDL has to be told at creation that SPIR-V shaders will be supplied; the shader state made
    // below depends on it.
    SDL_SetBooleanProperty(props, SDL_PROP_RENDERER_CREATE_GPU_SHADERS_SPIRV_BOOLEAN, true);
    d.renderer = SDL_CreateRendererWithProperties(props);
    SDL_DestroyProperties(props);
    ASSERT_NE(d.renderer, nullptr) << SDL_GetError();
    ASSERT_TRUE(create_gpu_shader_state(d.colours, d.renderer)) << SDL_GetError();
    ASSERT_NE(d.colours.state, nullptr);
    // Every filter gets a texture, so the teardown has something real to destroy in each slot.
    for (screen_filter_state& f : d.filters) {
        f.texture = SDL_CreateTexture(d.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 16, 8);
        ASSERT_NE(f.texture, nullptr) << SDL_GetError();
    }
    // The window pointer is useless once the window is destroyed, but its ID can still be looked
    // up.
    const SDL_WindowID id = SDL_GetWindowID(d.window);
    std::shared_ptr<local_display> second = first;

    // Clearing here means an error seen after the second release can only have arisen since this
    // point.
    SDL_ClearError();
    first.reset();
    EXPECT_NE(SDL_GetWindowFromID(id), nullptr) << "the other cabinet still draws into it";
    second.reset();
    // Read the error before the lookup below: looking up a window that is gone sets an SDL error
    // of its own.
    EXPECT_STREQ(SDL_GetError(), "");
    EXPECT_EQ(SDL_GetWindowFromID(id), nullptr);
}

} // namespace
