#pragma once
// The machine's GPU 3D behind the host's back-end seam: the host owns the
// render3d back end, lends it to the machine for as long as this object
// lives, and its start-up check draws the machine's own test scene.
#include "host/gpu_start.h"

#include <memory>

class gpu3d;
class model1;

class machine_gpu3d : public gpu3d_backend {
public:
    machine_gpu3d(model1& machine, std::unique_ptr<gpu3d> renderer);
    ~machine_gpu3d() override;
    const char* name() const override;
    bool is_software() const override;
    bench3d_result bench3d() override;
    uint64_t failures() const override;
    bool last_failure_wrong_picture() const override;
    void set_switches(bool gpu_3d, bool loose_check) override;

private:
    model1& machine_;
    std::unique_ptr<gpu3d> renderer_;
    mutable uint64_t mismatches_seen_ = 0;
};

// The back end for the start, with GPU3D_REPEAT, M1_GPU3D_CHECK and the
// first three pictures checked (none in a benchmark run): on `device` (the
// renderer's SDL_GPUDevice, which alone lets it draw into the textures the
// compositor shows), or on a device of its own when that is null (of SDL's
// GPU `driver`, null: SDL's choice). Null without a GPU device.
std::unique_ptr<gpu3d_backend> lend_gpu3d(model1& machine, bool benchmark_run, void* device = nullptr,
                                          const char* driver = nullptr);
