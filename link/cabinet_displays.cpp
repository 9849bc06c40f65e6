/*
 * Gives each cabinet's window an SDL renderer, then decides whether that renderer composes the
 * pictures and which back end draws the 3D. The order matters: choose_cabinet_compositor may
 * replace the renderer, and choose_cabinet_renderer afterwards reads its results to see whether
 * the 3D can borrow the renderer's device. Displays are held by shared pointers, so cabinets can
 * use the same one, and its composing flag tells later callers to leave the renderer alone. A
 * marker file written before the GPU work and removed after it shows the next launch that a start
 * was cut short. The remaining functions rebuild the link between machines and push settings to
 * the views.
 */
#include "link/cabinet_displays.h"

#include "host/cabinet_gpu.h"
#include "host/machine_gpu3d.h"
#include "host/presentation.h"
#include "host/program.h"
#include "host/renderer_choice.h"
#include "host/screen_picture.h"
#include "host/single_cabinet.h"
#include "host/user_images.h"
#include "link/build_identity.h"
#include "link/view_pictures.h"
#include "render3d/gpu3d.h"
#include "startup/romset.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr const char* crashed_notice =
    "The graphics driver closed the game while starting the GPU. Drawing on the CPU. Choose Display > 3D renderer to "
    "retry on the next launch.";
constexpr const char* unavailable_notice =
    "The GPU is unavailable or failed its picture check. Drawing on the CPU. Updating the graphics driver may help; "
    "the next launch tries again.";

// Presence alone counts: a variable set to "0" still switches its behaviour on.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

std::string marker_path(const session_cabinet& c) { return c.save_folder + "/" + gpu_marker_name; }

// Gives "?" both without a renderer and when SDL knows no name, so callers can hand the result to
// strcmp and printf unchecked.
const char* renderer_name(SDL_Renderer* renderer) {
    const char* name = renderer ? SDL_GetRendererName(renderer) : nullptr;
    return name ? name : "?";
}

bool is_gpu(SDL_Renderer* renderer) { return renderer && std::strcmp(renderer_name(renderer), "gpu") == 0; }

// The cabinet's machine stops drawing through its back end, which goes.
void drop_back_end(session_cabinet& c) {
    // No back end and all flags false is how a cabinet on the CPU looks. The CPU exits of
    // choose_cabinet_renderer rely on this call having put it there.
    c.gpu_3d.reset();
    c.gpu3d_renderer = nullptr;
    c.gpu3d_enabled = false;
    c.gpu3d_target_mode = false;
    c.gpu_3d_on = false;
    c.gpu_3d_shared = false;
}

// Frees the cabinet's own part and leaves the renderer alive, as a display shared with another
// cabinet needs.
void release_composition(session_cabinet& c) {
    release_gpu_composition(c.composition.compositor);
    release_edge_pass(c.composition.compositor);
    c.composition.shown = nullptr;
}

// What lives on the display's renderer goes before it: the colour render
// state, the filter textures and the cabinet's composition.
void destroy_display_renderer(session_cabinet& c) {
    // Needs a display. The window stays open so that the caller can make another renderer on it,
    // which SDL refuses while the old one exists.
    local_display& d = *c.display;
    release_composition(c);
    release_colour_shader(d.colours);
    for (screen_filter_state& f : d.filters) release_screen_filter(f);
    if (d.renderer) SDL_DestroyRenderer(d.renderer);
    d.renderer = nullptr;
}

// The view only borrows the cabinet's pointers for the length of the check. The caller must have
// set display_composing first, since it is passed on as shared_display.
bool check_composition(session_cabinet& c) {
    cabinet_gpu view;
    view.machine = &c;
    view.renderer = c.display->renderer;
    view.composition = &c.composition;
    view.shared_display = c.display_composing;
    return compose_check(view);
}

// One GPU start of the back end in `c.gpu_3d`: it stays when its check
// passes, and whether it draws the 3D follows the setting.
bool try_back_end(session_cabinet& c, int mode) {
    // A back end that couldn't be lent counts as a failed start, so the caller goes on to its next
    // choice.
    if (!c.gpu_3d) return false;
    cabinet_gpu start;
    start.machine = &c;
    // The cabinet holds no back end while the start runs; afterwards it gets back whatever the
    // start left in the temporary.
    start.backend = std::move(c.gpu_3d);
    start.shared_device = c.gpu_3d_shared;
    const bool passed = start_cabinet_gpu3d(start, mode);
    c.gpu_3d = std::move(start.backend);
    // Two answers are kept apart: the return value says that the GPU works, gpu_3d_on that it is
    // to draw. Under Auto a start can pass with gpu_3d_on false, which means that the CPU was
    // preferred.
    c.gpu_3d_on = passed && start.gpu_active;
    return passed;
}

// Whether the cabinet's settings ask for SDL's "gpu" renderer and nothing
// in the environment speaks against it.
bool gpu_renderer_wanted(const app_settings& settings) {
    return settings.renderer_3d != 0 && !env_set("SDL_RENDER_DRIVER") && !env_set("M1_NO_GPU_RENDERER");
}

// SDL's "gpu" renderer, Vulkan first where that is preferred (noted in
// `vulkan`); null when none starts.
SDL_Renderer* gpu_renderer(SDL_Window* window, const app_settings& settings, bool* vulkan) {
    SDL_Renderer* renderer = nullptr;
    // The hint holds for this one creation and is reset at once, so that later devices aren't tied
    // to Vulkan. A driver named in the environment, or a graphics setting other than 0, skips the
    // attempt.
    if (!env_set("SDL_GPU_DRIVER") && settings.graphics == 0 && gpu3d_prefer_vulkan()) {
        SDL_SetHint(SDL_HINT_GPU_DRIVER, "vulkan");
        renderer = create_renderer(window, "gpu");
        SDL_ResetHint(SDL_HINT_GPU_DRIVER);
        if (renderer && vulkan) *vulkan = true;
    }
    // Leaves the choice of driver to SDL. The Vulkan note isn't set here, so
    // choose_cabinet_compositor won't swap this renderer for a Direct3D 12 one on its account.
    if (!renderer) renderer = create_renderer(window, "gpu");
    return renderer;
}

// SDL's "gpu" renderer as the cabinet's settings ask for it; else SDL's
// usual one.
SDL_Renderer* monitor_renderer(SDL_Window* window, const app_settings& settings) {
    SDL_Renderer* renderer = gpu_renderer_wanted(settings) ? gpu_renderer(window, settings, nullptr) : nullptr;
    if (!renderer) renderer = create_renderer(window, nullptr);
    return renderer;
}

} // namespace

bool read_cabinet_gpu_marker(session_cabinet& c) {
    // The second test matters because open_first_display and choose_cabinet_renderer both come
    // here in one run: without it the second call would find the marker this run wrote and take it
    // for a crash.
    if (c.settings.renderer_3d == 0 || c.gpu_marker_written) return true;
    const std::string path = marker_path(c);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A missing marker is the ordinary case, though it may be reported as an error. Any other
    // error stops here, because it leaves open whether an earlier start crashed.
    if (error && error != std::errc::no_such_file_or_directory) {
        std::fprintf(stderr, "two cabinets: GPU marker: %s\n", error.message().c_str());
        return false;
    }
    if (std::filesystem::exists(status)) {
        // A marker is 26 bytes: a longer file is not this build's, and only
        // what can tell that is read.
        char bytes[64];
        size_t got = 0;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        bool failed = !f;
        if (f) {
            got = std::fread(bytes, 1, sizeof bytes, f);
            failed = std::ferror(f) != 0;
            std::fclose(f);
        }
        if (failed) {
            std::fprintf(stderr, "two cabinets: read GPU marker: %s\n", std::strerror(errno));
            return false;
        }
        // Length and bytes must both match: an empty file gives a view of 0 characters, a longer
        // one more than 26, and both count as another build's marker. On a match the file stays
        // and gpu_start_crashed makes choose_cabinet_renderer return before it touches the GPU.
        if (std::string_view(bytes, got) == build::identity()) {
            c.gpu_start_crashed = true;
            c.renderer_notice = crashed_notice;
            std::fprintf(stderr, "two cabinets: %s\n", crashed_notice);
            return true;
        }
        std::fprintf(stderr, "two cabinets: an older build's GPU marker; retrying with this build\n");
    }
    // Replaces another build's marker or creates the first one. The flag records that this run
    // owns the file and has to remove it after the start.
    c.gpu_marker_written = write_gpu_start_marker(path);
    return c.gpu_marker_written;
}

// Tries the present renderer, then a "gpu" one on Direct3D 12 if the present one came from the
// Vulkan preference, then SDL's usual one. The two replacements happen only while the check fails,
// no earlier pass has claimed the display and M1_CPU_2D is unset.
bool choose_cabinet_compositor(session_cabinet& c) {
    if (!c.display) return false;
    local_display& d = *c.display;
    const bool cpu_2d = env_set("M1_CPU_2D");
    // False on the first pass over a display and true on later ones, because the display's flag is
    // raised at the end of this function.
    c.display_composing = d.composing;
    c.composes = d.renderer && check_composition(c);
    const bool shared = c.display_composing;
    if (!c.composes && shared) {
        // Another cabinet's pictures go through this renderer: it stays.
        release_composition(c);
        if (!cpu_2d)
            std::fprintf(stderr, "two cabinets: the compositor failed on a shared display; the joining cabinet keeps "
                                 "its renderer and draws on the CPU\n");
    }
    if (!c.composes && !shared && d.vulkan_preferred && !env_set("SDL_GPU_DRIVER") && !cpu_2d) {
        destroy_display_renderer(c);
        // Same pattern as in gpu_renderer: the hint is reset right after the creation it is meant
        // for.
        SDL_SetHint(SDL_HINT_GPU_DRIVER, "direct3d12");
        d.renderer = create_renderer(d.window, "gpu");
        SDL_ResetHint(SDL_HINT_GPU_DRIVER);
        if (!d.renderer) d.renderer = create_renderer(d.window, nullptr);
        // Cleared whatever came of the attempt, so that a later call doesn't repeat it.
        d.vulkan_preferred = false;
        if (d.renderer) {
            // Vsync belongs to the renderer and not the window, so each replacement has to be
            // given the display's value again.
            SDL_SetRenderVSync(d.renderer, d.vsync);
            c.composes = check_composition(c);
        }
    }
    // Reached with the first renderer or with the Direct3D 12 one. If Vulkan and Direct3D 12 both
    // fail the check, the window ends up with SDL's usual renderer, which is checked in turn.
    if (!c.composes && !shared && is_gpu(d.renderer) && !cpu_2d) {
        destroy_display_renderer(c);
        d.renderer = create_renderer(d.window, nullptr);
        if (!d.renderer) {
            std::fprintf(stderr, "two cabinets: compositor fallback renderer: %s\n", SDL_GetError());
            return false;
        }
        SDL_SetRenderVSync(d.renderer, d.vsync);
        c.composes = check_composition(c);
    }
    c.composition.on = c.composes;
    if (c.composes) {
        std::fprintf(stderr, "two cabinets: pictures put together on the GPU (renderer: %s)\n",
                     renderer_name(d.renderer));
        if (setup_edge_pass(c.composition.compositor)) c.gpu_edge_pass = true;
    } else {
        std::fprintf(stderr, "two cabinets: pictures drawn on the CPU (%s)\n",
                     cpu_2d ? "M1_CPU_2D" : "renderer can't compose them");
    }
    if (!d.renderer) return false;
    // Raised even when the check failed: the cabinet draws through this renderer either way, so a
    // cabinet that joins later must not replace it.
    d.composing = true;
    return true;
}

bool choose_cabinet_renderer(session_cabinet& c, int mode) {
    // Textures and the old back end go before anything is decided, so every path below starts from
    // the CPU state.
    free_display_textures(c);
    drop_back_end(c);
    if (mode == 0) {
        c.renderer_notice.clear();
        return true;
    }
    // The renderer belongs to other cabinets too and can't compose for this one, so no GPU start
    // is tried and no marker is needed.
    if (c.display_composing && !c.composes) {
        c.renderer_notice.clear();
        std::fprintf(stderr, "two cabinets: cabinet %s 3D renderer: CPU (shared display, no compositor)\n",
                     c.save_folder.c_str());
        return true;
    }
    // This return and the one for a crashed start keep renderer_notice, so the reason for drawing
    // on the CPU isn't wiped when the choice is made again.
    if (c.gpu_retry_next_launch) return true;
    if (!read_cabinet_gpu_marker(c)) return false;
    if (c.gpu_start_crashed) return true;
    c.renderer_notice.clear();
    // A stand-in for a driver that kills the process while the GPU starts.
    if (c.gpu_marker_written && env_set("M1_TEST_KILL_IN_GPU_START")) std::raise(SIGKILL);

    const bool vulkan = !env_set("SDL_GPU_DRIVER") && c.settings.graphics == 0 && gpu3d_prefer_vulkan();
    SDL_Renderer* renderer = c.display ? c.display->renderer : nullptr;
    bool passed = false;
    // First choice: a back end on the renderer's own device, which lets the 3D go straight into
    // textures the compositor can use. It needs a composing "gpu" renderer and is skipped with
    // M1_G3_OWN_DEVICE.
    if (c.composes && is_gpu(renderer) && !env_set("M1_G3_OWN_DEVICE"))
        if (SDL_GPUDevice* device = SDL_GetGPURendererDevice(renderer)) {
            c.gpu_3d = lend_gpu3d(c, false, device);
            c.gpu_3d_shared = c.gpu_3d != nullptr;
            passed = try_back_end(c, mode);
            // The next attempts use a device of their own, and try_back_end passes this flag on as
            // shared_device, so it must be false again before them.
            if (!passed) c.gpu_3d_shared = false;
        }
    if (!passed && vulkan) {
        c.gpu_3d = lend_gpu3d(c, false, nullptr, "vulkan");
        passed = try_back_end(c, mode);
        if (!passed) std::fprintf(stderr, "two cabinets: Vulkan failed startup or its picture check; trying Direct3D 12\n");
    }
    if (!passed) {
        // Last attempt, with no driver named. The assignment also lets go of a back end that
        // failed before.
        c.gpu_3d = lend_gpu3d(c, false);
        passed = try_back_end(c, mode);
    }

    // The process survived the start, so the marker goes even if no attempt passed: it stands for
    // a start that never returned, not for a failed check. That is why the next launch tries the
    // GPU again after the unavailable notice.
    if (c.gpu_marker_written) {
        if (!SDL_RemovePath(marker_path(c).c_str())) {
            std::fprintf(stderr, "two cabinets: remove GPU marker: %s\n", SDL_GetError());
            return false;
        }
        // With the flag down, a later choice in this run, such as a change from CPU to GPU, writes
        // a new marker before its own start.
        c.gpu_marker_written = false;
    }
    if (!passed) {
        c.renderer_notice = unavailable_notice;
        std::fprintf(stderr, "two cabinets: %s\n", unavailable_notice);
        drop_back_end(c);
        return true;
    }
    c.gpu3d_checks_left = 3;
    // Only Auto gives up a working back end. With mode 1 it stays, even if gpu_3d_on is false.
    if (mode == 2 && !c.gpu_3d_on) {
        std::fprintf(stderr, "two cabinets: Auto chose CPU for %s (its GPU is drawn on the CPU)\n",
                     c.save_folder.c_str());
        drop_back_end(c);
    }
    // Auto may just have dropped the back end, hence the test for null.
    if (c.gpu_3d) c.gpu_3d->set_switches(c.gpu_3d_on, mode == 1);
    c.gpu3d_enabled = c.gpu_3d_on;
    // Drawing into the renderer's textures needs both the shared device and the compositor; a back
    // end on its own device leaves this false.
    c.gpu3d_target_mode = c.gpu_3d_shared && c.composes;
    // Takes the present count as the baseline, so failures from before this start don't count as
    // new ones.
    c.gpu_failures_seen = c.gpu3d_failures;
    std::fprintf(stderr, "two cabinets: cabinet %s 3D renderer: %s\n", c.save_folder.c_str(),
                 c.gpu_3d_on && c.gpu_3d ? c.gpu_3d->name() : "CPU (Auto)");
    if (c.gpu_3d_shared && c.composes)
        std::fprintf(stderr, "two cabinets: cabinet %s 3D draws directly into renderer textures\n",
                     c.save_folder.c_str());
    return true;
}

bool setup_cabinet_link(session_state& s) {
    if (!s.cabinets[0]) return false;
    session_cabinet& first = *s.cabinets[0];
    const bool wanted = s.profile && s.profile->version == 1 && s.player_count <= 3 && first.settings.live_monitor != 0;
    const bool present = s.cabinets[live_monitor_slot] != nullptr;
    const bool linked = s.player_count >= 2 || wanted;
    // An existing link is rebuilt when the player count changed, a missing one when it is needed.
    // Going from two players to one without a monitor gives 2 != 1, so the old link goes and, with
    // linked false, none replaces it.
    const bool rebuild = !s.retired_cabinets.empty() || present != wanted ||
                         (s.local_link ? s.linked_count != s.player_count : linked);
    if (rebuild) {
        // The link was made from plain pointers to the machines, so it has to go before the
        // cabinets below are destroyed.
        s.local_link.reset();
        // Newest first: a cabinet retired later may still refer to an older one.
        while (!s.retired_cabinets.empty()) {
            destroy_cabinet(s.retired_cabinets.back());
            s.retired_cabinets.pop_back();
        }
    }
    if (present != wanted) {
        if (wanted) {
            if (!boot_cabinet(s, live_monitor_slot)) return false;
            s.cabinets[live_monitor_slot]->host->sync_shared_settings(first);
        } else {
            destroy_cabinet(s.cabinets[live_monitor_slot]);
        }
    }
    // One player with a Live Monitor is linked and not solo (1 and 0); one player without it is
    // solo and not linked (0 and 1).
    first.context->link_role = linked ? 1 : 0;
    first.context->solo = s.player_count == 1 && !wanted;
    if (rebuild && linked) {
        // Unused entries stay null and the player count is passed beside the array. The monitor is
        // passed separately and may be null.
        model1* machines[4] = {};
        for (int i = 0; i < s.player_count && i < 4; ++i) machines[i] = s.cabinets[static_cast<size_t>(i)].get();
        model1* monitor = s.cabinets[live_monitor_slot].get();
        s.local_link = first.host->make_group_link(machines, static_cast<size_t>(s.player_count), monitor);
        if (!s.local_link) {
            std::fprintf(stderr, "two cabinets: %s did not provide a local link implementation\n",
                         first.host->romset().title);
            s.linked_count = 0;
            return false;
        }
    }
    // Stays 0 without a link, so the count describes the link that exists and the next call can
    // compare against it.
    s.linked_count = s.local_link ? s.player_count : 0;
    return open_live_monitor(s);
}

bool open_live_monitor(session_state& s) {
    // Having no monitor is a success, since there is nothing to open.
    if (!s.cabinets[live_monitor_slot] || !s.cabinets[0]) return true;
    session_cabinet& m = *s.cabinets[live_monitor_slot];
    const session_cabinet& first = *s.cabinets[0];
    const bool shares = first.settings.live_monitor == 1 || s.player_count == 3;
    // Nothing to do when the present display is already of the wanted kind. With shares false and
    // a window of its own, the comparison gives false == false and returns here, so an unchanged
    // setting doesn't recreate the window.
    if (m.display && (m.display == first.display) == shares) return true;

    // All that was made on the old display's renderer goes while m.display still holds that
    // display; assigning a new one may drop the last reference to it.
    free_display_textures(m);
    drop_back_end(m);
    m.renderer_notice.clear();
    release_composition(m);
    m.composes = false;
    m.gpu_edge_pass = false;
    if (m.picture_texture) m.release_calls.destroy_texture(m.picture_texture);
    m.picture_texture = nullptr;
    m.display_composing = false;

    if (shares) {
        m.display = first.display;
    } else {
        auto d = std::make_shared<local_display>();
        SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
        if (s.hidden) flags |= SDL_WINDOW_HIDDEN;
        d->window = SDL_CreateWindow((std::string(window_title()) + " - Live Monitor").c_str(), 640, 480, flags);
        if (!d->window) {
            std::fprintf(stderr, "Live Monitor: window: %s\n", SDL_GetError());
            m.display.reset();
            return false;
        }
        const char* base = SDL_GetBasePath();
        d->icon_set = set_window_icon(d->window, base ? base : "", s.assets_folder, std::string(m.game_id));
        // No vsync on the spectator window, so that presenting it doesn't wait for the screen's
        // refresh.
        d->vsync = 0;
        d->renderer = monitor_renderer(d->window, m.settings);
        if (!d->renderer || !SDL_SetRenderVSync(d->renderer, 0)) {
            std::fprintf(stderr, "Live Monitor: renderer: %s\n", SDL_GetError());
            // The cabinet takes the display even on failure, so the window keeps an owner.
            m.display = std::move(d);
            return false;
        }
        m.display = std::move(d);
    }
    // The compositor must come first: it may replace the renderer whose device the 3D back end
    // would borrow.
    if (!choose_cabinet_compositor(m) || !choose_cabinet_renderer(m, m.settings.renderer_3d)) return false;
    std::fprintf(stderr, "Live Monitor: %s, player audio only (monitor muted)\n",
                 shares ? "above players" : "spectator window");
    return true;
}

void apply_render_scale(session_state& s) {
    const int views = s.view_count();
    for (int slot = 0; slot < views; ++slot) {
        session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get();
        if (!c) continue;
        if (slot == live_monitor_slot && s.cabinets[0]) {
            // The monitor's copies are overwritten before they are applied, so a value changed on
            // the monitor alone doesn't last.
            const app_settings& from = s.cabinets[0]->settings;
            c->settings.scale = from.scale;
            c->settings.fps = from.fps;
            c->settings.antialiasing = from.antialiasing;
            c->settings.screen_filter = from.screen_filter;
            c->settings.background_filter = from.background_filter;
        }
        apply_cabinet_render_settings(*c, slot);
        c->settings_changed = true;
    }
    // Zero is a deadline already passed, so no view waits out its old frame time before showing
    // the new settings.
    s.view_deadlines.fill(0);
    if (s.audio) SDL_ClearAudioStream(s.audio);
}

void set_picture_shape_all(session_state& s, int shape) {
    const int views = s.view_count();
    // The clamp protects the table index: a shape of 7 reads entry 5, and -1 reads entry 0.
    const float aspect = shape_aspects[std::clamp(shape, 0, 5)];
    for (int slot = 0; slot < views; ++slot)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get()) {
            c->settings.picture_shape = shape;
            if (c->host && c->host->set_picture_aspect(aspect)) s.reset_needed = true;
        }
    // Also marks the settings of each view as changed, which is why the loop above doesn't.
    apply_render_scale(s);
}

bool toggle_fullscreen(session_state& s, bool on) {
    if (!s.cabinets[0] || !s.cabinets[0]->display) return false;
    const local_display& d = *s.cabinets[0]->display;
    s.traced_redraws = 3;
    log_display_state(on ? "enter fullscreen: request" : "leave fullscreen: request", d.window, d.renderer);
    if (!SDL_SetWindowFullscreen(d.window, on)) {
        std::fprintf(stderr, "two cabinets: fullscreen: %s\n", SDL_GetError());
        std::fflush(stderr);
        // Leaves before the settings are touched, so they don't claim a state that SDL refused.
        return false;
    }
    log_display_state("fullscreen change returned", d.window, d.renderer);
    // Covers the player slots alone, since they share this window; the Live Monitor's setting
    // isn't changed.
    for (int slot = 0; slot < s.player_count; ++slot)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get()) {
            c->settings.fullscreen = on;
            c->settings_changed = true;
        }
    s.view_deadlines.fill(0);
    return true;
}

bool is_fullscreen_key(const session_state& s, const SDL_KeyboardEvent& key) {
    // F11 is accepted before any binding is looked at, so binding it to a control doesn't take it
    // away from full screen.
    if (key.scancode == SDL_SCANCODE_F11) return true;
    if (!fullscreen_shortcut(key, nullptr)) return false;
    // The other shortcuts pass at once. For F every entry of s.players is searched, not just those
    // up to player_count, and one binding is enough to keep the key for the game.
    if (key.scancode != SDL_SCANCODE_F) return true;
    // F is a game key for a player who bound it.
    for (const player_slot& p : s.players)
        for (int32_t k : p.controls.keys)
            if (k == SDL_SCANCODE_F) return false;
    return true;
}

bool open_first_display(session_state& s, int fullscreen) {
    session_cabinet& c = *s.cabinets[0];
    auto d = std::make_shared<local_display>();
    const bool side_by_side = s.layout == cabinet_layout::side_by_side;
    SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (s.hidden) flags |= SDL_WINDOW_HIDDEN;
    // 1 forces full screen, 0 forces a window, and a negative value follows the saved setting.
    if (fullscreen == 1 || (fullscreen < 0 && c.settings.fullscreen)) flags |= SDL_WINDOW_FULLSCREEN;
    d->window = SDL_CreateWindow(window_title(), side_by_side ? 1280 : 800, side_by_side ? 480 : 600, flags);
    if (!d->window) {
        std::fprintf(stderr, "two cabinets: window: %s\n", SDL_GetError());
        return false;
    }
    // Handed over before the steps that can fail, so the cabinet owns the window on the error
    // returns below.
    c.display = d;
    const char* base = SDL_GetBasePath();
    d->icon_set = set_window_icon(d->window, base ? base : "", s.assets_folder, std::string(c.game_id));
    // Comes before any renderer is made, because creating a "gpu" renderer already starts the
    // driver the marker guards against. The marker then stays until choose_cabinet_renderer has
    // finished its own start.
    if (!read_cabinet_gpu_marker(c)) return false;
    // A GPU start that killed an earlier run of this build: SDL's software
    // renderer, unless the player named one.
    if (c.gpu_start_crashed && !env_set("SDL_RENDER_DRIVER")) {
        d->renderer = create_renderer(d->window, "software");
    } else if (gpu_renderer_wanted(c.settings)) {
        // Records a Vulkan choice in the display, which later allows choose_cabinet_compositor its
        // Direct3D 12 attempt.
        d->renderer = gpu_renderer(d->window, c.settings, &d->vulkan_preferred);
        if (!d->renderer)
            std::fprintf(stderr, "two cabinets: SDL's gpu renderer unavailable (%s); trying SDL's usual renderer\n",
                         SDL_GetError());
    }
    // Catches every branch above: a failed software or "gpu" renderer as well as a cabinet that
    // asked for neither.
    if (!d->renderer) d->renderer = create_renderer(d->window, nullptr);
    if (!d->renderer) {
        std::fprintf(stderr, "two cabinets: renderer: %s\n", SDL_GetError());
        return false;
    }
    d->vsync = 1;
    // A refusal is logged and not fatal. The display keeps the value 1, which a replacement
    // renderer is given later.
    if (!SDL_SetRenderVSync(d->renderer, d->vsync))
        std::fprintf(stderr, "two cabinets: could not set cabinet %d vsync: %s\n", 1, SDL_GetError());
    int vsync = 0;
    // Reads the value back so that the log shows what is in force and not what was asked for.
    if (SDL_GetRenderVSync(d->renderer, &vsync))
        std::fprintf(stderr, "two cabinets: cabinet %d vsync %d\n", 1, vsync);
    else
        std::fprintf(stderr, "two cabinets: could not read cabinet %d vsync: %s\n", 1, SDL_GetError());
    return true;
}
