#include "host/cabinet_gpu.h"

#include "board/model1.h"
#include "common/log.h"
#include "host/gpu_composition.h"

#include <cstdlib>

bool start_cabinet_gpu3d(cabinet_gpu& c, int renderer_3d) {
    c.gpu_active = false;
    if (!c.backend) return false;
    const bool strict = renderer_3d == 1;
    c.backend->set_switches(false, strict);
    const int width = c.machine ? c.machine->frame_picture.width : 0;
    const int height = c.machine ? c.machine->frame_picture.height : 0;
    if (!gpu_startup_check(*c.backend, c.shared_device, width, height, strict)) {
        // The machine must not draw through a back end that is going away.
        c.backend->set_switches(false, false);
        c.backend.reset();
        return false;
    }
    c.gpu_active = strict || !c.backend->is_software();
    c.backend->set_switches(c.gpu_active, strict);
    return true;
}

bool compose_check(cabinet_gpu& c, std::string* reason_out) {
    std::string reason;
    bool composes = false;
    // A stand-in for a second cabinet whose compositor fails on the display
    // it shares, which no test machine's GPU does by itself.
    if (c.shared_display && std::getenv("M1_TEST_FAIL_COMPOSE")) {
        reason = "M1_TEST_FAIL_COMPOSE";
    } else if (std::getenv("M1_CPU_2D")) {
        reason = "M1_CPU_2D";
    } else if (!c.composition || !renderer_can_compose(c.composition->compositor, c.renderer)) {
        reason = "this renderer can't";
    } else {
        composes = test_gpu_composition(c.composition->compositor, reason);
        if (!composes) {
            const char* name = SDL_GetRendererName(c.renderer);
            m1::log_line("two cabinets: compositor rejected %s (%s)\n", name ? name : "renderer", reason.c_str());
        }
    }
    if (reason_out) *reason_out = reason;
    return composes;
}
