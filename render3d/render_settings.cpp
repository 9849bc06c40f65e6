// Ray-traced shadows and reflections: the machine's own choice, else the
// environment's default, and only for a game whose pictures allow them.
#include "render3d/render_settings.h"

#include <cstdlib>
#include <cstring>

#include "board/model1.h"
#include "game/video_profile.h"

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
