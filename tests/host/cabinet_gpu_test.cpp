// A cabinet's GPU with fake 3D back ends and a recording display: which
// back ends the cabinet keeps and how strict their check is, and the order
// in which the last holder takes a shared display down.
#include "host/cabinet_gpu.h"
#include "host/local_display.h"

#include "board/model1.h"
#include "tests/support/fake_gpu3d_backend.h"
#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using test_support::fake_gpu3d_backend;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

TEST(CabinetGpu, StartingTheThreeDBackEnd) {
    auto machine = test_support::make_vr_machine();
    struct Case {
        const char* name;
        bool backend, software, passes;
        int setting;  // 1 GPU, 2 Auto
        bool result, gpu_active, kept;
        std::pair<bool, bool> switches;  // the machine's at the end: 3D on the GPU, loose check
    };
    const Case cases[] = {
        {"no back end", false, false, true, 2, false, false, false, {false, false}},
        {"software under Auto", true, true, true, 2, true, false, true, {false, false}},
        {"software under GPU", true, true, true, 1, true, true, true, {true, true}},
        {"hardware under Auto", true, false, true, 2, true, true, true, {true, false}},
        {"failing under GPU", true, false, false, 1, false, false, false, {false, false}},
        {"failing under Auto", true, false, false, 2, false, false, false, {false, false}},
    };
    for (const Case& c : cases) {
        int destroyed = 0;
        cabinet_gpu cabinet;
        cabinet.machine = machine.get();
        cabinet.shared_device = true;
        cabinet.gpu_active = true;  // from an earlier back end
        fake_gpu3d_backend* fake = nullptr;
        if (c.backend) {
            auto made = std::make_unique<fake_gpu3d_backend>(
                c.software, c.passes ? test_support::same_picture : bench3d_result{}, &destroyed);
            fake = made.get();
            cabinet.backend = std::move(made);
        }
        CaptureStderr();
        const bool result = start_cabinet_gpu3d(cabinet, c.setting);
        const std::string log = GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(cabinet.gpu_active, c.gpu_active) << c.name;
        EXPECT_EQ(cabinet.backend != nullptr, c.kept) << c.name;
        EXPECT_EQ(destroyed, c.backend && !c.kept ? 1 : 0) << c.name;
        if (c.kept) {
            EXPECT_EQ(fake->switches, c.switches) << c.name;
        }
        if (c.backend) {
            // 496 x 384: the machine's frame, and the cabinet's device flag.
            EXPECT_NE(log.find(std::string("GPU startup check: ") + (c.passes ? "passed backend=fake shared=1 completed=1" : "FAILED backend=fake shared=1 completed=0") +
                               " pixels=190464 "),
                      std::string::npos)
                << c.name << "\n" << log;
        } else {
            EXPECT_EQ(log, "") << c.name;
        }
    }
}

// Strictness is set for the check itself, before the picture is compared.
TEST(CabinetGpu, TheCheckIsStrictOnlyForTheGpuSetting) {
    auto machine = test_support::make_vr_machine();
    // Remembers how the machine was switched when its picture was compared
    // (the back end itself is gone after a failed check).
    class watching_backend : public fake_gpu3d_backend {
    public:
        watching_backend(bench3d_result result, bool& loose) : fake_gpu3d_backend(false, result), m_loose(loose) {}
        bench3d_result bench3d() override {
            m_loose = switches.second;
            return fake_gpu3d_backend::bench3d();
        }

    private:
        bool& m_loose;
    };
    // 1% of the frame's 190464 pixels beyond rounding fails Auto and passes GPU.
    const bench3d_result rounding_off{true, 3000, 0, 3000, 9, 1.0, 1.0};
    for (int setting : {1, 2}) {
        cabinet_gpu cabinet;
        cabinet.machine = machine.get();
        bool loose_during_check = setting != 1;
        cabinet.backend = std::make_unique<watching_backend>(rounding_off, loose_during_check);
        CaptureStderr();
        const bool result = start_cabinet_gpu3d(cabinet, setting);
        GetCapturedStderr();
        EXPECT_EQ(result, setting == 1) << setting;
        EXPECT_EQ(loose_during_check, setting == 1) << setting;
    }
}

std::vector<std::string> released;

TEST(CabinetGpu, TheLastHolderTakesTheDisplayDownInOrder) {
    const display_release_calls recording{
        [](SDL_GPURenderState*) { released.push_back("render state"); },
        [](SDL_Renderer*) { return reinterpret_cast<SDL_GPUDevice*>(0x40); },
        [](SDL_GPUDevice* device, SDL_GPUShader*) {
            released.push_back(device == reinterpret_cast<SDL_GPUDevice*>(0x40) ? "shader" : "shader elsewhere");
        },
        [](SDL_Texture*) { released.push_back("texture"); },
        [](SDL_Renderer*) { released.push_back("renderer"); },
        [](SDL_Window*) { released.push_back("window"); },
    };
    auto first = std::make_shared<local_display>();
    local_display& d = *first;
    d.release = recording;
    d.window = reinterpret_cast<SDL_Window*>(0x10);
    d.renderer = reinterpret_cast<SDL_Renderer*>(0x20);
    d.colours.state = reinterpret_cast<SDL_GPURenderState*>(0x30);
    d.colours.shader = reinterpret_cast<SDL_GPUShader*>(0x50);
    d.colours.renderer = d.renderer;
    for (int v = 0; v < display_views; ++v) d.filters[v].texture = reinterpret_cast<SDL_Texture*>(0x100 + 0x10 * v);
    std::shared_ptr<local_display> second = first;

    released.clear();
    first.reset();
    EXPECT_TRUE(released.empty()) << "a holder remains";

    second.reset();
    const std::vector<std::string> order = {"render state", "shader",  "texture", "texture", "texture",
                                            "texture",      "texture", "renderer", "window"};
    EXPECT_EQ(released, order);
}

} // namespace
