#pragma once
// A cabinet's use of the GPU, the same for the single cabinet and for each
// cabinet of a two-cabinet session: its GPU 3D back end started and held to
// the CPU's test picture, and whether its display's renderer may put its
// pictures together.
#include "host/gpu_start.h"

#include <SDL3/SDL_render.h>

#include <memory>
#include <string>

class model1;
struct gpu_composition;

// What a cabinet record holds of its GPU; a session cabinet embeds it.
struct cabinet_gpu {
    model1* machine = nullptr;
    std::unique_ptr<gpu3d_backend> backend;  // the cabinet owns it; its machine borrows it
    bool shared_device = false;              // the back end runs on the renderer's own GPU device
    bool gpu_active = false;                 // the cabinet's 3D is drawn on the GPU
    SDL_Renderer* renderer = nullptr;        // the display's
    gpu_composition* composition = nullptr;  // the cabinet's composition state
    bool shared_display = false;             // another cabinet draws into the same display
};

// Starts a back end just made for the cabinet under the 3D renderer setting
// (1 GPU, 2 Auto): the machine borrows it, strict about its picture only when
// the player chose the GPU, and it must pass the start-up check. A back end
// that fails is taken from the machine and destroyed (false: the CPU draws).
// Passing under Auto with a software rasteriser keeps the 3D on the CPU,
// which is faster there, and is still true.
bool start_cabinet_gpu3d(cabinet_gpu& cabinet, int renderer_3d);

// True when the cabinet's pictures are put together on the GPU: not under
// M1_CPU_2D, not for a renderer that can't, and only once the compositor's
// test picture matches the CPU's. `reason` (optional) says why not.
bool compose_check(cabinet_gpu& cabinet, std::string* reason = nullptr);
