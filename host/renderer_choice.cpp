#include "host/renderer_choice.h"

#include "common/log.h"
#include "host/program.h"
#include "startup/settings.h"

#include <csignal>
#include <cstdlib>

namespace {

// A renderer that takes our SPIR-V render states (the CRT colours) when it
// is SDL's GPU renderer; `name` null: SDL's usual choice.
SDL_Renderer* create_renderer(SDL_Window* window, const char* name) {
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, window);
    if (name) SDL_SetStringProperty(props, SDL_PROP_RENDERER_CREATE_NAME_STRING, name);
    SDL_SetBooleanProperty(props, SDL_PROP_RENDERER_CREATE_GPU_SHADERS_SPIRV_BOOLEAN, true);
    SDL_Renderer* renderer = SDL_CreateRendererWithProperties(props);
    SDL_DestroyProperties(props);
    return renderer;
}

const char* name_of(SDL_Renderer* renderer) {
    const char* name = SDL_GetRendererName(renderer);
    return name ? name : "?";
}

// Tests stand in for a driver that kills the process while the GPU starts.
void killed_here_for_tests() {
    if (std::getenv("M1_TEST_KILL_IN_GPU_START")) std::raise(SIGKILL);
}

} // namespace

SDL_Renderer* choose_renderer(SDL_Window* window, const app_settings& settings, renderer_3d_context& r3d,
                              renderer_start& start) {
    SDL_Renderer* renderer = nullptr;
    r3d.render_driver_set = std::getenv("SDL_RENDER_DRIVER") != nullptr;
    if (settings.renderer_3d != 0 && !r3d.render_driver_set && !std::getenv("M1_NO_GPU_RENDERER") &&
        !read_gpu_start_marker(start.marker, r3d.notice, r3d.render_driver_set)) {
        write_gpu_start_marker(start.marker);
        start.owns_marker = true;
        killed_here_for_tests();
        renderer = create_renderer(window, "gpu");
        if (!renderer) m1::log_line("SDL's gpu renderer: %s (SDL's usual renderer instead)\n", SDL_GetError());
    }
    if (!renderer) renderer = create_renderer(window, nullptr);
    if (!renderer) {
        show_fatal_message("Couldn't start the graphics");
        return nullptr;
    }
    SDL_SetRenderVSync(renderer, 1);

    // Putting the pictures together on the GPU is not in this program yet:
    // every renderer composes on the CPU.
    start.composed_on_gpu = false;
    start.compose_reason = std::getenv("M1_CPU_2D") ? "M1_CPU_2D" : "this renderer can't";
    m1::log_line("pictures drawn on the CPU (renderer: %s; %s)\n", name_of(renderer), start.compose_reason.c_str());
    return renderer;
}

void start_3d_renderer(renderer_3d_context& r3d, renderer_start& start) {
    if (r3d.renderer_3d == 0) {
        m1::log_line("the 3D on the CPU (the setting): the GPU's from the next start if chosen\n");
        r3d.flags.gpu_next_start = true;
    } else if (!start.owns_marker && read_gpu_start_marker(start.marker, r3d.notice, r3d.render_driver_set)) {
        m1::log_line("the 3D on the CPU: the last start closed while starting the GPU's (%s; a new build tries it "
                     "again)\n",
                     start.marker.c_str());
        r3d.flags.gpu_crashed = r3d.flags.gpu_next_start = true;
    } else {
        const uint64_t started = SDL_GetTicksNS();
        if (!start.owns_marker) {
            write_gpu_start_marker(start.marker);
            start.owns_marker = true;
        }
        // The GPU 3D back end plugs in here (r3d.backend); this program has
        // none, so the CPU draws the 3D.
        m1::log_line("the 3D on the GPU: %s (%.0f ms to start)\n",
                     r3d.backend ? r3d.backend->name() : "none here (the CPU's 3D)",
                     static_cast<double>(SDL_GetTicksNS() - started) / 1e6);
    }
    choose_3d_renderer(r3d, "the start");
    // A marker that couldn't be written has nothing to remove.
    SDL_PathInfo info;
    if (start.owns_marker && SDL_GetPathInfo(start.marker.c_str(), &info) && !SDL_RemovePath(start.marker.c_str()))
        m1::log_line("couldn't remove GPU start marker %s: %s\n", start.marker.c_str(), SDL_GetError());
    start.owns_marker = false;
}
