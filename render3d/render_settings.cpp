// Ray-traced shadows and reflections: the machine's own choice, else the
// environment's default, and only for a game whose pictures allow them.
// Whether the 3D goes to the GPU at all, and the settings a replay machine
// takes over from the live one.
#include "render3d/render_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board/model1.h"
#include "game/video_profile.h"
#include "render3d/gpu3d.h"

namespace render_settings {

bool switch_on(const char* value) { return value && std::strcmp(value, "1") == 0; }

bool rt_shadows_default() {
    static const bool on = switch_on(std::getenv("M1_RT_SHADOWS"));
    return on;
}

bool rt_reflections_default() {
    static const bool on = switch_on(std::getenv("M1_RT_REFLECTIONS"));
    return on;
}

bool no_shadow_depth() {
    static const bool on = std::getenv("M1_NO_SHADOW_DEPTH") != nullptr;
    return on;
}

bool rt_gpu_default() {
    static const bool on = switch_on(std::getenv("M1_RT_GPU"));
    return on;
}

} // namespace render_settings

namespace {
bool game_allows_ray_tracing(const game::video_profile* video) { return video && video->ray_tracing_allowed != 0; }
} // namespace

bool model1::rt_shadows_enabled() const {
    return rt_shadows_override.value_or(render_settings::rt_shadows_default()) && game_allows_ray_tracing(video);
}

bool model1::rt_reflections_enabled() const {
    return rt_reflections_override.value_or(render_settings::rt_reflections_default()) &&
           game_allows_ray_tracing(video);
}

// Ray tracing moves to the GPU only when a switch asks for it (the machine's
// own choice or M1_RT_GPU) and the back end can trace; otherwise the CPU
// traces and the GPU stays out of that picture's 3D.
bool model1::rt_gpu_enabled() const {
    if (!rt_shadows_enabled() && !rt_reflections_enabled()) return false;
    const bool own = rt_shadows_override.value_or(false) || rt_reflections_override.value_or(false);
    if (!own && !render_settings::rt_gpu_default()) return false;
    if (!gpu3d_renderer || !gpu3d_enabled) return false;
    if (gpu3d_renderer->enable_raytrace()) return true;
    static std::once_flag told;
    std::call_once(told, [&] {
        std::fprintf(stderr, "ray tracing: %s has no GPU tracing support; using the CPU\n", gpu3d_renderer->name());
    });
    return false;
}

bool model1::gpu3d_on() const {
    if (!gpu3d_renderer || !gpu3d_enabled) return false;
    return (!rt_shadows_enabled() && !rt_reflections_enabled()) || rt_gpu_enabled();
}

bool model1::sync_replay_render_settings(const model1& source) {
    bool changed = callbacks.sync_render_settings && callbacks.sync_render_settings(source);
    changed = changed || rt_shadows_override != source.rt_shadows_override ||
              rt_reflections_override != source.rt_reflections_override ||
              rt_shadows_half != source.rt_shadows_half || rt_reflections_half != source.rt_reflections_half ||
              sky_filter != source.sky_filter || gpu3d_renderer != source.gpu3d_renderer ||
              gpu3d_enabled != source.gpu3d_enabled;
    // A new filter scales the replay's sky again.
    if (sky_filter != source.sky_filter) set_sky_filter(source.sky_filter);
    rt_shadows_override = source.rt_shadows_override;
    rt_reflections_override = source.rt_reflections_override;
    rt_shadows_half = source.rt_shadows_half;
    rt_reflections_half = source.rt_reflections_half;
    gpu3d_renderer = source.gpu3d_renderer;
    gpu3d_enabled = source.gpu3d_enabled;
    gpu3d_loose_check = source.gpu3d_loose_check;
    // A replay machine draws back into its own picture.
    gpu3d_target_mode = false;
    return changed;
}
