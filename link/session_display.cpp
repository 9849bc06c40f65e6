/*
 * Builds the display settings page for a session with several cabinets, and the text that tells
 * which 3D renderer is in use. Rows show cabinet 1's values, so that cabinet must exist; a change
 * is then written to the player cabinets or to all of them, the Live Monitor included.
 * build_session_settings_page gathers the callbacks in one action set and make_display_menu turns
 * it into a page. The callbacks run long after the page is built, so they hold the session by
 * pointer and read its state anew.
 */
#include "link/session_display.h"

#include "game/video_profile.h"
#include "host/crt_colours.h"
#include "host/settings_pages.h"
#include "link/cabinet_displays.h"
#include "link/lan/lan.h"
#include "link/session_keys.h"
#include "link/session_pages.h"
#include "menu/display_menu.h"
#include "menu/game_menu.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// The remainder of a negative number is negative in C++, so n is added before the second one: -1
// with n = 3 gives -1, then 2. n must be above 0.
int sd_wrap(int value, int n) { return (value % n + n) % n; }

// Keeps a loop over players from running into the monitor's slot.
int sd_player_cabinets(const session_state& s) { return std::min(s.player_count, live_monitor_slot); }

// Every cabinet: the Live Monitor's slot too when it exists.
template <typename F>
void sd_each_cabinet(session_state& s, F f) {
    // With a monitor the loop covers every slot and passes over the empty ones in between.
    const int last = s.cabinets[live_monitor_slot] ? session_slots : sd_player_cabinets(s);
    for (int slot = 0; slot < last; ++slot)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get()) f(*c, slot);
}

// Leaves the Live Monitor out. The rows that use this finish with apply_render_scale instead of
// marking the settings changed themselves.
template <typename F>
void sd_each_player_cabinet(session_state& s, F f) {
    for (int slot = 0; slot < sd_player_cabinets(s); ++slot)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get()) f(*c, slot);
}

// The reference can be written to although the session is const, as a unique_ptr does not pass
// constness on. Slot 0 must not be empty.
app_settings& sd_first(const session_state& s) { return s.cabinets[0]->settings; }

// An open replay counts like a race. One player cabinet in either state is enough.
bool sd_racing_or_replay(const session_state& s) {
    for (int slot = 0; slot < sd_player_cabinets(s); ++slot)
        if (const session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get())
            if (c->replay_open || (c->host && c->host->racing())) return true;
    return false;
}

// Only SDL's GPU renderer carries the CRT colour render state.
bool sd_colours_unavailable(const session_state& s) {
    const session_cabinet& c = *s.cabinets[0];
    if (!c.display || !c.display->renderer) return true;
    const char* name = SDL_GetRendererName(c.display->renderer);
    return !name || std::strcmp(name, "gpu") != 0 || c.display->colours.failed;
}

// The note appears once any of the three colour settings is off neutral, and then on all three
// rows: with brightness at 105, gamma reads "100% (not with this renderer)".
std::string sd_colour_note(const session_state& s, std::string text) {
    const app_settings& a = sd_first(s);
    if (sd_colours_unavailable(s) && (a.crt_colours != 0 || a.brightness != 100 || a.gamma != 100))
        text += " (not with this renderer)";
    return text;
}

void sd_toast(session_state& s, const char* text) {
    if (s.menu && s.menu->ready()) s.menu->toast(text, 4.0, game_menu::toast_side::standard);
}

// Works in two ways. After a GPU crash in any cabinet the step is ignored and the press only
// schedules a retry; otherwise it moves through CPU, GPU and Auto, so one step back from CPU gives
// Auto.
void sd_change_renderer(session_state& s, int step) {
    bool crashed = false;
    sd_each_cabinet(s, [&](session_cabinet& c, int) { crashed = crashed || c.gpu_start_crashed; });
    if (crashed) {
        bool failed = false;
        sd_each_cabinet(s, [&](session_cabinet& c, int) {
            if (failed) return;
            std::error_code error;
            // Removing a marker that is not there is no error, so cabinets that did not crash pass
            // through as well.
            std::filesystem::remove(std::filesystem::path(c.save_folder) / gpu_marker_name, error);
            if (error) {
                std::fprintf(stderr, "two cabinets: clear GPU marker: %s\n", error.message().c_str());
                s.fatal = true;
                // The loop helper cannot be stopped early; the flag makes the remaining cabinets
                // return at once.
                failed = true;
                return;
            }
            c.gpu_start_crashed = false;
            c.gpu_retry_next_launch = true;
            c.renderer_notice.clear();
        });
        if (!failed) sd_toast(s, "GPU retry scheduled for the next launch.");
        return;
    }
    const int next = sd_wrap(sd_first(s).renderer_3d + step, 3);
    bool failed = false;
    sd_each_cabinet(s, [&](session_cabinet& c, int) {
        if (failed) return;
        c.settings.renderer_3d = next;
        // If a cabinet can't take the renderer, the session is marked fatal and the cabinets after
        // it keep their old choice.
        if (!choose_cabinet_renderer(c, next)) {
            s.fatal = true;
            failed = true;
            return;
        }
        c.settings_changed = true;
    });
    if (!failed) s.view_deadlines.fill(0);
}

// The row only records the wish: it stores the choice in cabinet 1 and raises
// monitor_change_requested. No cabinet is created or removed from inside the menu callback.
menu_item sd_live_monitor_row(session_state& s) {
    session_state* ss = &s;
    menu_item r;
    r.label = "Live Monitor";
    r.help = "Off, above the players, or a spectator window. Works with up to three players; with three, the shared "
             "monitor is top left. Enabling/disabling restarts the linked session. Player audio only; the monitor is "
             "muted and has no controls.";
    r.value = [ss]() -> std::string {
        if (ss->player_count >= 4) return "Unavailable with 4 players";
        static constexpr const char* names[3] = {"Off", "Above players", "Spectator window"};
        return names[std::clamp(sd_first(*ss).live_monitor, 0, 2)];
    };
    r.change = [ss](int step) {
        // Refusals come before anything is changed, so a refused press leaves the stored choice
        // alone.
        if (ss->player_count >= 4) return sd_toast(*ss, "Live Monitor is unavailable with four players.");
        if (lan_role_of(ss->lan.context) != 0) return sd_toast(*ss, "Leave LAN before enabling the Live Monitor.");
        app_settings& a = sd_first(*ss);
        a.live_monitor = sd_wrap(a.live_monitor + step, 3);
        ss->cabinets[0]->settings_changed = true;
        ss->monitor_change_requested = true;
    };
    return r;
}

} // namespace

std::string session_renderer_label(const session_state& s) {
    const session_cabinet& c = *s.cabinets[0];
    const int setting = c.settings.renderer_3d;
    // The order of tests matters: a crash hides everything else, and a scheduled retry hides the
    // live state, because the GPU is not tried again until the next launch.
    if (c.gpu_start_crashed) return "CPU (GPU crashed: choose to retry)";
    if (c.gpu_retry_next_launch) return setting == 1 ? "GPU (next launch)" : setting == 2 ? "Auto (next launch)" : "CPU";
    if (setting == 1)
        return c.gpu_3d_on && c.gpu_3d ? std::string("GPU (") + c.gpu_3d->name() + ")" : "GPU (CPU fallback)";
    // Auto names what is running now, not what was asked for.
    if (setting != 0) return c.gpu_3d_on ? "Auto (GPU)" : "Auto (CPU)";
    return "CPU";
}

// Makes a game's own rows act on the whole session: the row's change runs first, then cabinet 1's
// resulting host settings are loaded into the other cabinets. Rows without a change callback pass
// through untouched.
std::vector<menu_item> session_settings_items(std::vector<menu_item> rows, session_state& s) {
    session_state* ss = &s;
    for (menu_item& r : rows) {
        if (!r.change) continue;
        r.change = [ss, own = std::move(r.change)](int step) {
            own(step);
            // Read after the row's own step, or the others would receive the old values.
            const auto pairs = ss->cabinets[0]->host->settings_pairs();
            sd_each_cabinet(*ss, [&](session_cabinet& c, int slot) {
                // Cabinet 1 already has the new value from the row itself.
                if (slot == 0) return;
                c.host->load_settings(pairs);
                c.settings_changed = true;
            });
            ss->view_deadlines.fill(0);
        };
    }
    return rows;
}

menu_page build_session_settings_page(session_state& s) {
    session_state* ss = &s;
    display_menu_actions a;
    a.push = [ss](menu_page page) {
        if (ss->menu) ss->menu->push(std::move(page));
    };
    a.back_item = [ss] { return session_back_item(*ss); };
    game_host& host = *s.cabinets[0]->host;
    a.shape_help = host.wide_shape_help();

    a.render_scale_value = [ss] { return std::to_string(sd_first(*ss).scale) + "x"; };
    a.render_scale_change = [ss](int step) {
        // Each cabinet steps from its own scale and stops at 1 or 6; most other rows give all of
        // them one value worked out from cabinet 1.
        sd_each_player_cabinet(*ss, [&](session_cabinet& c, int) { c.settings.scale = std::clamp(c.settings.scale + step, 1, 6); });
        apply_render_scale(*ss);
    };
    // Off, Low, 2x, 3x: the order a player steps through.
    static constexpr int antialiasing_order[4] = {1, 0, 2, 3};
    a.antialiasing_value = [ss]() -> std::string {
        const int v = sd_first(*ss).antialiasing;
        return v == 1 ? "Off" : v == 0 ? "Low" : std::to_string(v) + "x";
    };
    a.antialiasing_change = [ss](int step) {
        const int v = sd_first(*ss).antialiasing;
        // Turns the stored value back into its place in the order above. Low (0) is at place 1, so
        // a step up gives 2x; 3x is at place 3, and a step up wraps to Off, stored as 1.
        const int at = v == 1 ? 0 : v == 0 ? 1 : v == 2 ? 2 : 3;
        const int next = antialiasing_order[sd_wrap(at + step, 4)];
        sd_each_player_cabinet(*ss, [&](session_cabinet& c, int) { c.settings.antialiasing = next; });
        apply_render_scale(*ss);
    };
    a.renderer_value = [ss] { return session_renderer_label(*ss); };
    a.renderer_change = [ss](int step) { sd_change_renderer(*ss, step); };
    a.picture_shape_value = [ss]() -> std::string {
        const int shape = sd_first(*ss).picture_shape;
        // A negative shape has no name in the list. One step up from -1 lands on 0, "Fit window".
        if (shape < 0) return "auto";
        static constexpr const char* names[6] = {"Fit window", "4:3", "16:10", "16:9", "21:9", "32:9"};
        return names[std::min(shape, 5)];
    };
    a.picture_shape_change = [ss](int step) { set_picture_shape_all(*ss, sd_wrap(sd_first(*ss).picture_shape + step, 6)); };
    a.frame_rate_value = [ss] { return std::to_string(sd_first(*ss).fps) + " FPS"; };
    a.frame_rate_change = [ss](int step) {
        static constexpr int rates[3] = {30, 60, 120};
        const int fps = sd_first(*ss).fps;
        // A rate other than 30 or 60 counts as 120, so a step up from it gives 30.
        const int at = fps == 30 ? 0 : fps == 60 ? 1 : 2;
        const int next = rates[sd_wrap(at + step, 3)];
        sd_each_player_cabinet(*ss, [&](session_cabinet& c, int) { c.settings.fps = next; });
        apply_render_scale(*ss);
    };
    a.fullscreen_value = [ss]() -> std::string {
        const session_cabinet& c = *ss->cabinets[0];
        // Shows On if either the setting or the window says so, but the change below goes by the
        // window alone: with the setting on and the window not fullscreen, a press turns
        // fullscreen on.
        const bool on = c.settings.fullscreen ||
                        (c.display && c.display->window && (SDL_GetWindowFlags(c.display->window) & SDL_WINDOW_FULLSCREEN));
        return on ? "On" : "Off";
    };
    a.fullscreen_change = [ss](int) {
        const session_cabinet& c = *ss->cabinets[0];
        const bool on = c.display && c.display->window && (SDL_GetWindowFlags(c.display->window) & SDL_WINDOW_FULLSCREEN);
        toggle_fullscreen(*ss, !on);
    };
    a.background_filter_value = [ss] { return std::string(sd_first(*ss).background_filter ? "Smooth" : "Off"); };
    a.background_filter_change = [ss](int) {
        const bool next = !sd_first(*ss).background_filter;
        sd_each_player_cabinet(*ss, [&](session_cabinet& c, int) { c.settings.background_filter = next; });
        apply_render_scale(*ss);
    };
    a.screen_filter_value = [ss] { return std::string(screen_filter_names[std::clamp(sd_first(*ss).screen_filter, 0, 2)]); };
    a.screen_filter_change = [ss](int step) {
        const int next = sd_wrap(sd_first(*ss).screen_filter + step, 3);
        // Written to every cabinet directly, the monitor too, since the filter belongs to the
        // picture of each view.
        sd_each_cabinet(*ss, [&](session_cabinet& c, int) {
            c.settings.screen_filter = next;
            c.settings_changed = true;
        });
    };
    a.monitor_colours_value = [ss] {
        return sd_colour_note(*ss, crt_profiles[static_cast<size_t>(std::clamp(sd_first(*ss).crt_colours, 0, 5))].name);
    };
    a.monitor_colours_change = [ss](int step) {
        const int next = sd_wrap(sd_first(*ss).crt_colours + step, 6);
        sd_each_cabinet(*ss, [&](session_cabinet& c, int) {
            c.settings.crt_colours = next;
            c.settings_changed = true;
        });
    };
    a.brightness_value = [ss] { return sd_colour_note(*ss, std::to_string(sd_first(*ss).brightness) + "%"); };
    a.brightness_change = [ss](int step) {
        // Moves in steps of 5 and stops at the ends instead of wrapping: 148 goes to 150.
        const int next = std::clamp(sd_first(*ss).brightness + 5 * step, 50, 150);
        sd_each_cabinet(*ss, [&](session_cabinet& c, int) {
            c.settings.brightness = next;
            c.settings_changed = true;
        });
    };
    a.gamma_value = [ss] { return sd_colour_note(*ss, std::to_string(sd_first(*ss).gamma) + "%"); };
    a.gamma_change = [ss](int step) {
        const int next = std::clamp(sd_first(*ss).gamma + 5 * step, 50, 200);
        sd_each_cabinet(*ss, [&](session_cabinet& c, int) {
            c.settings.gamma = next;
            c.settings_changed = true;
        });
    };
    a.show_fps_value = [ss] { return std::string(sd_first(*ss).show_fps ? "On" : "Off"); };
    a.show_fps_change = [ss](int) {
        // Taken before the loop, which changes cabinet 1 first. Reading it again inside would give
        // the later cabinets the opposite value.
        const bool was = sd_first(*ss).show_fps;
        sd_each_player_cabinet(*ss, [&](session_cabinet& c, int) { c.settings.show_fps = !was; });
        // Clears the counter text that is still on screen.
        if (was && ss->menu) ss->menu->set_fps("");
        apply_render_scale(*ss);
    };
    a.free_camera_value = [ss] { return std::string(ss->cabinets[0]->free_cam ? "On" : "Off"); };
    a.free_camera_change = [ss](int) {
        const bool on = !ss->cabinets[0]->free_cam;
        // The free camera is a state of the machine and not a setting, so nothing is marked for
        // saving.
        sd_each_cabinet(*ss, [&](session_cabinet& c, int) { c.set_free_cam(on); });
        ss->view_deadlines.fill(0);
        if (ss->menu) ss->menu->refresh();
    };

    a.has_graphics_driver = false;
    const model1& machine = *s.cabinets[0];
    // These flags are fixed when the page is built. The filter row needs a machine with a sky list
    // that isn't empty.
    a.has_background_filter = machine.video && !machine.video->sky_list.empty();
    a.has_show_fps = true;
    a.has_free_camera = !any_replay_open(s);
    a.picture_extras = session_settings_items(host.display_menu_extra_items(), s);
    a.quality_extras = session_settings_items(host.display_quality_menu_items(), s);
    // The monitor row is offered only for a profile of version 1, and not while a player is racing
    // or has a replay open.
    if (s.profile && s.profile->version == 1 && !sd_racing_or_replay(s)) a.after_fullscreen = sd_live_monitor_row(s);
    return make_display_menu(std::move(a));
}
