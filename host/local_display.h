#pragma once
// One window with its renderer, shared (std::shared_ptr) by every cabinet
// that draws into it: all player cabinets of a session share cabinet 1's, a
// spectator cabinet may have its own. It goes with its last holder.
#include "host/crt_colours.h"
#include "host/screen_filter.h"

#include <SDL3/SDL.h>

#include <array>

inline constexpr int display_views = 5;  // four players and the spectator

// The SDL calls that take a display down, so a test can record their order;
// SDL's own by default.
struct display_release_calls {
    void (*destroy_render_state)(SDL_GPURenderState*) = SDL_DestroyGPURenderState;
    SDL_GPUDevice* (*renderer_device)(SDL_Renderer*) = SDL_GetGPURendererDevice;
    void (*release_shader)(SDL_GPUDevice*, SDL_GPUShader*) = SDL_ReleaseGPUShader;
    void (*destroy_texture)(SDL_Texture*) = SDL_DestroyTexture;
    void (*destroy_renderer)(SDL_Renderer*) = SDL_DestroyRenderer;
    void (*destroy_window)(SDL_Window*) = SDL_DestroyWindow;
};

struct local_display {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;    // the compositor choice may replace it
    colour_shader_state colours;         // the CRT colour render state on this renderer
    bool icon_set = false;
    bool vulkan_preferred = false;       // made under the Vulkan driver hint; may retry another once
    bool composing = false;              // a cabinet already composes its pictures on this renderer
    int vsync = 1;                       // wanted: 1 for the players' window, 0 for a spectator's own
    std::array<screen_filter_state, display_views> filters;  // one screen-filter texture per view
    display_release_calls release;

    local_display() = default;
    local_display(const local_display&) = delete;
    local_display& operator=(const local_display&) = delete;
    // Destroys, in this order, the colour render state, its shader (on the
    // renderer's GPU device), the filter textures, the renderer and the
    // window, through `release`.
    ~local_display();
};
