/*
 * Ties a GPU renderer's lifetime to its use by the machine. lend_gpu3d creates the renderer and
 * wraps it; the wrapper owns it while the machine holds a bare pointer, which the destructor takes
 * back. Failure and mismatch counts stay in the machine and are read from there.
 */
#include "host/machine_gpu3d.h"

#include "board/model1.h"
#include "render3d/gpu3d.h"

#include <algorithm>
#include <cstdlib>

machine_gpu3d::machine_gpu3d(model1& machine, std::unique_ptr<gpu3d> renderer)
    : machine_(machine), renderer_(std::move(renderer)), mismatches_seen_(machine.gpu3d_mismatches) {
    // Starting from the machine's present mismatch count keeps earlier mismatches from being
    // reported as new.
    machine_.gpu3d_renderer = renderer_.get();
}

machine_gpu3d::~machine_gpu3d() {
    // The machine outlives the back end: it must not draw through a freed one.
    machine_.gpu3d_renderer = nullptr;
    // This body runs before renderer_ is destroyed, so the machine has let go by the time the
    // renderer is freed.
    machine_.gpu3d_enabled = false;
    machine_.gpu3d_target_mode = false;
}

const char* machine_gpu3d::name() const { return renderer_->name(); }
bool machine_gpu3d::is_software() const { return renderer_->is_software(); }

bench3d_result machine_gpu3d::bench3d() {
    bench3d_result r;
    long long differing = -1;
    r.completed = machine_.bench3d(1, r.cpu_ms, r.gpu_ms, &differing);
    // -1 means no comparison was made, which keeps it apart from 0 differing pixels.
    r.differ = r.completed ? differing : -1;
    if (r.completed) {
        r.coverage = machine_.bench_difference.one_side;
        r.beyond_rounding = machine_.bench_difference.over_tolerance;
        r.max_channel_delta = machine_.bench_difference.max_delta;
    }
    return r;
}

uint64_t machine_gpu3d::failures() const { return machine_.gpu3d_failures; }

bool machine_gpu3d::last_failure_wrong_picture() const {
    const bool wrong = machine_.gpu3d_mismatches != mismatches_seen_;
    // Asking uses up the answer: a second call with no new mismatch in between returns false.
    mismatches_seen_ = machine_.gpu3d_mismatches;
    return wrong;
}

void machine_gpu3d::set_switches(bool gpu_3d, bool loose_check) {
    machine_.gpu3d_enabled = gpu_3d;
    machine_.gpu3d_loose_check = loose_check;
}

std::unique_ptr<gpu3d_backend> lend_gpu3d(model1& machine, bool benchmark_run, void* device, const char* driver) {
    // A given device wins, and `driver` is then ignored.
    std::unique_ptr<gpu3d> renderer = device ? gpu3d_create_sdlgpu_on(device) : gpu3d_create_sdlgpu(driver);
    // Returning here leaves the machine untouched.
    if (!renderer) return nullptr;
    // Text that isn't a number reads as 0 and is raised to 1.
    if (const char* repeat = std::getenv("GPU3D_REPEAT")) renderer->repeat = std::max(1, std::atoi(repeat));
    auto backend = std::make_unique<machine_gpu3d>(machine, std::move(renderer));
    const char* interval = std::getenv("M1_GPU3D_CHECK");
    machine.gpu3d_check_interval = interval ? std::max(0, std::atoi(interval)) : 0;
    if (benchmark_run)
        machine.gpu3d_checks_left = 0;
    else
        machine.recheck_gpu3d();  // 0 under M1_G3_NO_VERIFY
    return backend;
}
