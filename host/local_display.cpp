#include "host/local_display.h"

local_display::~local_display() {
    local_display& d = *this;
    const display_release_calls& calls = d.release;
    // The render state and its shader live on the renderer's GPU device, and
    // the textures on the renderer: each goes before what it lives on.
    colour_shader_state& colours = d.colours;
    if (colours.state) calls.destroy_render_state(colours.state);
    if (colours.shader && colours.renderer)
        if (SDL_GPUDevice* device = calls.renderer_device(colours.renderer)) calls.release_shader(device, colours.shader);
    colours = {};
    for (screen_filter_state& f : d.filters)
        if (f.texture) calls.destroy_texture(f.texture);
    if (d.renderer) calls.destroy_renderer(d.renderer);
    if (d.window) calls.destroy_window(d.window);
}
