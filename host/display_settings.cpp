// The single cabinet's Display pages: what each row of make_display_menu
// means here, and apply_video_settings, the one way a render scale or
// antialiasing change reaches the machine and the window.
#include "host/settings_pages.h"

#include "board/model1.h"
#include "common/log.h"
#include "game/video_profile.h"
#include "game/vr/game_host.h"
#include "host/crt_colours.h"
#include "host/gpu_start.h"
#include "host/pause_menu.h"
#include "host/presentation.h"
#include "host/screen_picture.h"
#include "menu/display_menu.h"
#include "menu/game_menu.h"
#include "startup/settings.h"

#include <SDL3/SDL_filesystem.h>

#include <algorithm>
#include <string_view>

const char* const screen_filter_names[3] = {"Off", "Scanlines", "CRT"};

std::string frame_rate_text(int fps) { return std::to_string(fps) + (fps == 30 ? " FPS (Arcade)" : " FPS"); }

namespace {

// A step through n values that wraps both ways.
int wrapped(int value, int step, int n) { return ((value + step) % n + n) % n; }

// Shape 0 has its own text; other values are clamped to 1 to 5 before shape_name sees them.
std::string picture_shape_text(int shape) {
    return shape == 0 ? "Fit the window" : shape_name(std::clamp(shape, 1, 5));
}

void mark(settings_pages_host& h) {
    if (h.settings_changed) *h.settings_changed = true;
}

void redraw(settings_pages_host& h) {
    if (h.redraw_while_stopped) h.redraw_while_stopped();
}

void reset_presentation(settings_pages_host& h) {
    if (h.reset_presentation) h.reset_presentation();
}

// Does nothing without a screen. Without a 3D renderer choice the log names the CPU.
void log_state(settings_pages_host& h, const char* reason) {
    if (h.screen)
        log_render_state(*h.screen, *h.machine, *h.settings, h.r3d ? renderer_3d_label(*h.r3d) : "CPU",
                         composition_usable(h.screen->gpu, h.machine->render_scale), reason);
}

// The 3D renderer's choice sees the settings as they are now.
void choose_3d(settings_pages_host& h, const char* reason) {
    // choose_3d_renderer is handed only r3d, so the three settings are copied into it first;
    // skipping this would choose by the old values.
    if (!h.r3d) return;
    h.r3d->renderer_3d = h.settings->renderer_3d;
    h.r3d->scale = h.settings->scale;
    h.r3d->antialiasing = h.settings->antialiasing;
    choose_3d_renderer(*h.r3d, reason);
}

// CRT colours, brightness and gamma say so when they are asked for and the
// renderer can't make the colour shader. A brightness or gamma at the game's
// own 100% stays exactly "100%": the Display root's summary reads that text
// as untuned, and nothing of it is missing on the screen.
std::string with_colour_note(const settings_pages_host& h, std::string text, int percent = -1) {
    // The colour state's failed flag is set by a draw that tried to make the shader, so the note
    // can't appear before that. With brightness 100 and gamma 120 the gamma row gets the note and
    // the brightness row stays "100%". The default percent of -1 lets the monitor colours row take
    // it at any time.
    const app_settings& s = *h.settings;
    if (h.screen && h.screen->colours.failed && colour_transform_needed(s.crt_colours, s.brightness, s.gamma) &&
        percent != 100)
        text += " (not with this renderer)";
    return text;
}

void change_renderer(settings_pages_host& h, int step) {
    app_settings& s = *h.settings;
    // The next start tries the GPU again.
    const std::string marker = h.data_folder + "/gpu-start.crashed";
    SDL_PathInfo info;
    if (SDL_GetPathInfo(marker.c_str(), &info) && !SDL_RemovePath(marker.c_str()))
        m1::log_line("couldn't remove GPU start marker %s: %s\n", marker.c_str(), SDL_GetError());
    // Read before the flag is cleared on the next line, as the early return further down still
    // needs to know.
    const bool was_crashed = h.r3d && h.r3d->flags.gpu_crashed;
    if (h.r3d) h.r3d->flags.gpu_crashed = false;
    if (h.menu) h.menu->toast("", 4, game_menu::toast_side::standard);
    // With a live backend the new choice takes effect now: the setting is stepped first, then the
    // renderer is chosen from it and the picture redrawn.
    if (h.r3d && h.r3d->backend) {
        s.renderer_3d = wrapped(s.renderer_3d, step, 3);
        mark(h);
        choose_3d(h, "chosen");
        redraw(h);
        log_state(h, "the player's 3D renderer");
        return;
    }
    // Without a backend there is nothing to switch to in this run, so the choice is stored and
    // gpu_next_start is set. If that was already set when a crash was cleared, the setting keeps
    // its value and the next press steps it.
    const bool pending = h.r3d && h.r3d->flags.gpu_next_start;
    // The first change after a crash only clears the crash.
    if (pending && was_crashed) return;
    s.renderer_3d = wrapped(s.renderer_3d, step, 3);
    mark(h);
    if (h.r3d) {
        h.r3d->renderer_3d = s.renderer_3d;
        h.r3d->flags.gpu_next_start = true;
    }
}

void change_frame_rate(settings_pages_host& h, int step) {
    app_settings& s = *h.settings;
    static constexpr int rates[3] = {30, 60, 120};
    // A rate other than 30 or 60 counts as 120. Steps wrap: 120 is position 2, and one step up
    // gives 3 % 3 = 0, which is 30.
    const int position = wrapped(s.fps == 30 ? 0 : s.fps == 60 ? 1 : 2, step, 3);
    s.fps = rates[position];
    mark(h);
    reset_presentation(h);
    // Position 0 is the arcade's 30 FPS, the one rate that runs without smooth mode.
    h.machine->set_smooth(position != 0);
    redraw(h);
    log_state(h, "the player's frame rate");
}

void change_free_camera(settings_pages_host& h) {
    model1& m = *h.machine;
    m.set_free_cam(!m.free_cam);
    // One redraw with the sky art finished, shown on the next pass.
    m.wait_for_sky = true;
    m.redraw();
    // Cleared at once, so that only this redraw waits for the sky.
    m.wait_for_sky = false;
    if (h.screen) h.screen->picture_dirty = true;
    if (h.menu) h.menu->refresh();
}

} // namespace

// Takes the scale as an argument but reads antialiasing from the settings, so a caller changing
// antialiasing stores it first and passes the current scale. The machine's render scale is set
// before the 3D renderer is chosen and the screen textures are made, and the redraw comes last so
// that it uses all of them.
void apply_video_settings(settings_pages_host& h, int scale) {
    app_settings& s = *h.settings;
    model1& m = *h.machine;
    if (h.screen) restart_checks(h.screen->gpu.checks);
    s.scale = scale;
    mark(h);
    // Antialiasing draws at up to 8 times the arcade's resolution; Low and
    // Off draw at the plain scale.
    const int factor = std::min(s.antialiasing, 8 / std::max(scale, 1));
    // At scale 3 with antialiasing 3, 8 / 3 allows a factor of 2, so the machine draws at 6. At
    // scale 6 the factor is 1 and the plain 6 is used. Antialiasing 0 and 1 give factors below 2
    // and also end at the plain scale.
    m.set_render_scale(factor >= 2 ? scale * factor : scale);
    const bool edges = s.antialiasing == 0;
    // Edge smoothing is what Low means. The 3D check is repeated only when it really changes, not
    // on each scale step.
    if (m.edge_smoothing != edges) {
        m.edge_smoothing = edges;
        m.recheck_gpu3d();
    }
    m.set_smooth(s.fps != 30);
    reset_presentation(h);
    choose_3d(h, "a new scale or antialiasing");
    if (h.screen) {
        make_screen_textures(*h.screen, m, s);
        update_window_title(*h.screen, s, h.window_title, 0);
    }
    redraw(h);
    log_state(h, "the player's scale or antialiasing");
}

// The callbacks hold pointers to the host, its settings and its machine, so these must outlive the
// menu page. Row values are read afresh at each call, while the has_ flags near the end are worked
// out once, when the page is built.
menu_page open_display_menu(settings_pages_host& host) {
    settings_pages_host* h = &host;
    app_settings* s = host.settings;
    model1* m = host.machine;
    display_menu_actions a;
    a.push = [menu = host.menu](menu_page page) { menu->push(std::move(page)); };
    a.back_item = [menu = host.menu] { return back_row(*menu); };
    a.shape_help = host.game->wide_shape_help();

    a.render_scale_value = [s] { return std::to_string(s->scale) + "x"; };
    // The scale stops at 1 and 6 and doesn't wrap.
    a.render_scale_change = [h, s](int step) { apply_video_settings(*h, std::clamp(s->scale + step, 1, 6)); };
    a.antialiasing_value = [s, m]() -> std::string {
        if (s->antialiasing == 0) return "Low";
        // Shows the factor the machine really draws at, not the stored choice: antialiasing 3 at
        // scale 3 gives 6 / 3, so "2x", and at scale 6 it reads "Off".
        const int n = m->render_scale / std::max(s->scale, 1);
        return n > 1 ? std::to_string(n) + "x" : "Off";
    };
    a.antialiasing_change = [h, s](int step) {
        // Off, Low, 2x, 3x: the order a player steps through.
        static constexpr int order[4] = {1, 0, 2, 3};
        const int at = static_cast<int>(std::find(order, order + 4, s->antialiasing) - order);
        // The stored values aren't in stepping order: 1 is Off and 0 is Low. From Low, at index 1,
        // a step up reaches index 2 and stores 2. An unknown value is taken as Off, and the ends
        // don't wrap.
        s->antialiasing = order[std::clamp((at == 4 ? 0 : at) + step, 0, 3)];
        apply_video_settings(*h, s->scale);
    };
    a.renderer_value = [h]() -> std::string { return h->r3d ? renderer_3d_label(*h->r3d) : "CPU"; };
    a.renderer_change = [h](int step) { change_renderer(*h, step); };
    a.picture_shape_value = [s] { return picture_shape_text(s->picture_shape); };
    a.picture_shape_change = [h, s](int step) {
        // Only works out the next shape, wrapping from 5 to 0, and hands it to the host's
        // callback; without one the row does nothing.
        if (h->set_picture_shape) h->set_picture_shape(wrapped(s->picture_shape, step, 6));
    };
    a.frame_rate_value = [s] { return frame_rate_text(s->fps); };
    a.frame_rate_change = [h](int step) { change_frame_rate(*h, step); };
    a.fullscreen_value = [h]() -> std::string {
        // Asks the window itself, so the row stays right when fullscreen was changed outside this
        // menu.
        const bool on = h->screen && h->screen->window && (SDL_GetWindowFlags(h->screen->window) & SDL_WINDOW_FULLSCREEN);
        return on ? "On" : "Off";
    };
    a.fullscreen_change = [h](int) {
        if (!h->screen || !h->screen->window) return;
        const bool on = (SDL_GetWindowFlags(h->screen->window) & SDL_WINDOW_FULLSCREEN) != 0;
        set_fullscreen(*h->screen, *h->settings, !on, *h->settings_changed);
    };
    a.background_filter_value = [s] { return std::string(s->background_filter ? "Smooth" : "Off"); };
    a.background_filter_change = [h, s, m](int) {
        s->background_filter = !s->background_filter;
        mark(*h);
        // The machine keeps its own copy of the filter choice, so it is told before the redraw.
        m->set_sky_filter(s->background_filter);
        redraw(*h);
    };
    a.screen_filter_value = [s] { return std::string(screen_filter_names[std::clamp(s->screen_filter, 0, 2)]); };
    a.screen_filter_change = [h, s](int step) {
        s->screen_filter = wrapped(s->screen_filter, step, 3);
        mark(*h);
    };
    a.monitor_colours_value = [h, s] {
        return with_colour_note(*h, crt_profiles[static_cast<size_t>(std::clamp(s->crt_colours, 0, 5))].name);
    };
    a.monitor_colours_change = [h, s](int step) {
        s->crt_colours = wrapped(s->crt_colours, step, 6);
        mark(*h);
    };
    a.brightness_value = [h, s] { return with_colour_note(*h, std::to_string(s->brightness) + "%", s->brightness); };
    a.brightness_change = [h, s](int step) {
        // Each step is 5 points, held to 50 to 150, so 150 stays at 150 on a further step up.
        s->brightness = std::clamp(s->brightness + 5 * step, 50, 150);
        mark(*h);
    };
    a.gamma_value = [h, s] { return with_colour_note(*h, std::to_string(s->gamma) + "%", s->gamma); };
    a.gamma_change = [h, s](int step) {
        s->gamma = std::clamp(s->gamma + 5 * step, 50, 200);
        mark(*h);
    };
    a.show_fps_value = [s] { return std::string(s->show_fps ? "On" : "Off"); };
    a.show_fps_change = [h, s](int) {
        s->show_fps = !s->show_fps;
        mark(*h);
        if (!s->show_fps && h->menu) h->menu->set_fps("");
    };
    a.free_camera_value = [m] { return std::string(m->free_cam ? "On" : "Off"); };
    a.free_camera_change = [h](int) { change_free_camera(*h); };

    a.has_graphics_driver = false;
    a.has_background_filter = m->video && !m->video->sky_list.empty();
    a.has_show_fps = true;
    const std::string_view id = m->game_id;
    // Offered for three games only, and not while a replay is open.
    a.has_free_camera = (id == "vr" || id == "swa" || id == "wingwar") && !host.replay_open;
    a.picture_extras = host.game->display_menu_extra_items();
    a.quality_extras = host.game->display_quality_menu_items();
    return make_display_menu(std::move(a));
}
