#pragma once
// A GPU 3D back end that draws nothing: its start-up comparison gives the
// result it was made with, and it records what the host tells it (the
// machine's switches), how often it ran, and when it was destroyed. It can
// leave an SDL error behind as a failing driver would.
//
// Header only: the tests that use it link SDL themselves.
#include "host/gpu_start.h"

#include <SDL3/SDL_error.h>

#include <string>
#include <utility>

namespace test_support {

class fake_gpu3d_backend : public gpu3d_backend {
public:
    fake_gpu3d_backend(bool software, bench3d_result result, int* destroyed = nullptr)
        : m_software(software), m_result(result), m_destroyed(destroyed) {}
    ~fake_gpu3d_backend() override {
        if (m_destroyed) ++*m_destroyed;
    }
    const char* name() const override { return "fake"; }
    bool is_software() const override { return m_software; }
    bench3d_result bench3d() override {
        ++runs;
        if (!sdl_error.empty()) SDL_SetError("%s", sdl_error.c_str());
        return m_result;
    }
    uint64_t failures() const override { return failure_count; }
    bool last_failure_wrong_picture() const override { return wrong_picture; }
    void set_switches(bool gpu_3d, bool loose_check) override { switches = {gpu_3d, loose_check}; }

    int runs = 0;
    std::pair<bool, bool> switches{false, false};  // what the machine was last told: 3D on the GPU, loose check
    uint64_t failure_count = 0;
    bool wrong_picture = false;
    std::string sdl_error;  // set by the comparison run when not empty

private:
    bool m_software;
    bench3d_result m_result;
    int* m_destroyed;
};

inline constexpr bench3d_result same_picture{true, 0, 0, 0, 0, 1.0, 1.0};
inline constexpr bench3d_result wrong_picture{true, 5000, 4000, 3000, 200, 1.0, 1.0};

} // namespace test_support
