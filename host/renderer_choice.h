#pragma once
// The start-up choice of the window's renderer and of the 3D renderer,
// guarded by the GPU start marker: the marker is on disk from the first GPU
// step until the choice is made, so a start that the graphics driver kills
// leaves it for the next start to find.
#include "host/gpu_start.h"

#include <SDL3/SDL.h>

#include <string>

struct app_settings;
struct gpu_composition;
class model1;

struct renderer_start {
    std::string marker;        // the marker's path
    bool owns_marker = false;  // this start wrote it and removes it
    bool composed_on_gpu = false;
    std::string compose_reason;
    // Where a race on a software GPU chose the composition: why, for the
    // render-state line; empty where the Parts' choice stands.
    std::string compose_choice;
};

// A renderer that takes our SPIR-V render states (the CRT colours) when it
// is SDL's GPU renderer; `name` null: SDL's usual choice.
SDL_Renderer* create_renderer(SDL_Window* window, const char* name);

// SDL's GPU renderer ("gpu") where the settings and the marker allow it, else
// SDL's usual renderer; vsync on. Pictures are put together on the GPU when
// the renderer passes the compositor's self-test (SDL's usual renderer is
// tried when "gpu" fails it). Null (after the fatal message) when no
// renderer can be made.
SDL_Renderer* choose_renderer(SDL_Window* window, const app_settings& settings, renderer_3d_context& r3d,
                              renderer_start& start, gpu_composition& gpu, model1& machine);
// The 3D back end (lent to `machine`; none without one) and
// `choose_3d_renderer` for the start; removes the marker this start wrote.
// On `renderer`'s GPU device (SDL's "gpu" renderer composing the pictures,
// unless M1_G3_OWN_DEVICE) the machine draws its 3D straight into the
// compositor's textures (unless M1_G3_NO_TARGET).
void start_3d_renderer(renderer_3d_context& r3d, renderer_start& start, model1* machine, SDL_Renderer* renderer);
// The machine's 3D counters at shut-down, when it had a back end.
void report_3d_at_end(const renderer_3d_context& r3d, const model1& machine);
