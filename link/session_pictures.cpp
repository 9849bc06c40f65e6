/*
 * Turns the state of each cabinet in a session into a picture and presents the windows that hold
 * them. session_pictures works in two sweeps: the first decides which views are due and has
 * make_picture turn each into a texture, the second clears, draws and presents each window that
 * got something new. Textures, viewports and aspects stay in session_picture_state between passes,
 * so a window redrawn for one view can still show another view's last picture. A failure is
 * printed where it happens and travels up as 1, while 0 means go on. After the render device is
 * lost, forget_render_device has to run before the next pass, since the kept texture pointers are
 * dead.
 */
#include "link/session_pictures.h"

#include "game/vr/vr_game.h"
#include "host/crt_colours.h"
#include "host/gpu_composition.h"
#include "host/png_writer.h"
#include "host/screen_picture.h"
#include "link/session_replay.h"
#include "link/view_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

// The result stays on the grid the first deadline began, so a late pass skips missed slots instead
// of catching up or drifting. At rate 50 the period is 20 ms: with a deadline of 100 ms and now at
// 145 ms, 45 / 20 gives 2, plus 1 is 3 periods, so the next is 160 ms. A deadline equal to now
// moves on by one period, and a rate below 1 counts as 1.
uint64_t next_view_deadline(uint64_t deadline, uint64_t now_ns, int rate) {
    const uint64_t period = 1'000'000'000ull / static_cast<uint64_t>(std::max(rate, 1));
    if (deadline == 0) return now_ns + period;
    if (deadline > now_ns) return deadline;
    return deadline + ((now_ns - deadline) / period + 1) * period;
}

// The aspect a cabinet draws for, which needn't be the viewport's own: an 800x800 viewport gives
// 1.0, raised to 4:3, and letterbox_rect then fits that shape inside. An empty viewport gives 4:3,
// which also avoids dividing by zero.
float view_aspect(const SDL_Rect& viewport, bool wide) {
    if (viewport.w <= 0 || viewport.h <= 0) return 4.0f / 3.0f;
    const float a = static_cast<float>(viewport.w) / static_cast<float>(viewport.h);
    return std::clamp(a, 4.0f / 3.0f, wide ? 64.0f / 9.0f : 32.0f / 9.0f);
}

// One line per notice, with "Paused" first. The owner is named only where it could be in doubt: a
// single player's notice has no prefix, while view 1 of two players gets "Player 2: ".
std::string session_notice_text(const session_state& s, bool paused_notice) {
    std::string text = paused_notice ? "Paused" : "";
    for (int view = 0; view < s.view_count(); ++view) {
        const session_cabinet* c = s.cabinets[static_cast<size_t>(view)].get();
        if (!c || c->renderer_notice.empty()) continue;
        if (!text.empty()) text += "\n";
        if (view == live_monitor_slot)
            text += "Live Monitor: ";
        else if (s.player_count > 1)
            text += "Player " + std::to_string(view + 1) + ": ";
        text += c->renderer_notice;
    }
    return text;
}

namespace {

bool overlay_usable(const session_state& s) { return s.menu && s.menu->ready(); }

// Prints only while traced_redraws is above zero; session_pictures takes one off after each
// successful present, so the trace ends by itself.
void trace_stage(session_state& s, SDL_Window* window, const char* stage) {
    if (s.traced_redraws <= 0) return;
    std::fprintf(stderr, "display frame: window=%u remaining=%d stage=%s\n", window ? SDL_GetWindowID(window) : 0u,
                 s.traced_redraws, stage);
}

// Players first, the Live Monitor after them.
bool monitor_shares(const session_state& s) {
    // Sharing means holding the very same display object as cabinet 0, not merely a display with
    // equal settings.
    const auto& m = s.cabinets[live_monitor_slot];
    return m && s.cabinets[0] && m->display == s.cabinets[0]->display;
}

// The test is "at or after" because the exact frame may pass without a present; shot_taken then
// keeps later frames from shooting again. A negative shot_at asks for no shot.
bool shot_due(const session_state& s, const session_picture_state& p) {
    return s.shot_at >= 0 && !p.shot_taken && s.frames >= s.shot_at;
}

// Call it straight after the failing SDL call, before another one replaces the error text. It
// returns 1 so that a caller can report and leave in one statement.
int sdl_failure(const char* what) {
    std::fprintf(stderr, "two cabinets: %s: %s\n", what, SDL_GetError());
    return 1;
}

// The cabinet's picture at its render scale into its picture texture.
int upload_picture(session_cabinet& c, SDL_Renderer* renderer, const bitmap_rgb32& picture) {
    // An empty picture isn't a failure: the old texture stays as it was.
    if (picture.width <= 0 || picture.height <= 0) return 0;
    float w = 0, h = 0;
    // The texture is kept while the picture's size is unchanged and made anew when it differs. The
    // scale mode is therefore chosen only at creation.
    if (!c.picture_texture || !SDL_GetTextureSize(c.picture_texture, &w, &h) || static_cast<int>(w) != picture.width ||
        static_cast<int>(h) != picture.height) {
        if (c.picture_texture) c.release_calls.destroy_texture(c.picture_texture);
        c.picture_texture = make_picture_texture(renderer, picture.width, picture.height);
        if (!c.picture_texture) return sdl_failure("texture");
        // A picture drawn at a higher scale is shrunk by the renderer.
        SDL_SetTextureScaleMode(c.picture_texture, c.render_scale > 1 ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    }
    // The pitch is width * 4: rows of four-byte pixels with no padding between them.
    if (!SDL_UpdateTexture(c.picture_texture, nullptr, picture.pixels.data(), picture.width * 4))
        return sdl_failure("texture upload");
    return 0;
}

// The display size of the cabinet's picture: its render scale's antialiasing
// factor taken out.
int display_factor(const session_cabinet& c) {
    // With render_scale 4 and a scale setting of 2 the factor is 2, so make_picture composes at
    // half the width and height of frame_picture. It never drops below 1, which keeps those
    // divisions valid.
    return std::max(1, c.render_scale / std::max(1, c.settings.scale));
}

// One view's picture, made into p.texture[view]; 0 to go on.
int make_picture(session_state& s, session_picture_state& p, int view, const picture_handoffs& handoffs) {
    // There are three ways to a picture: an open replay's, GPU composition, or the CPU picture
    // uploaded as a texture. The GPU way returns early when it succeeds or has nothing new;
    // otherwise it falls through to the upload at the end.
    session_cabinet& c = *s.cabinets[static_cast<size_t>(view)];
    SDL_Renderer* renderer = c.display->renderer;
    SDL_Window* window = c.display->window;
    p.texture[static_cast<size_t>(view)] = nullptr;
    // The time lies between the previous frame and the current one: frame 120 with a credit of
    // 0.25 gives 119.25. The clamp keeps it from running past the frame that exists.
    const double t =
        static_cast<double>(c.frame_number) - 1.0 + std::clamp(s.pace.credit, 0.0, 1.0);
    const bool blends = c.blending_on && c.video && c.video->blend_frames;
    // This is a pointer, not a copy, so whatever is drawn into frame_picture further down is what
    // gets uploaded.
    const bitmap_rgb32* upload = &c.frame_picture;
    if (const bitmap_rgb32* replay = session_replay_picture(c)) {
        // An open replay shows its own machine's picture, drawn on the CPU.
        upload = replay;
    } else if (blends && c.composes && composition_usable(c.composition, c.render_scale)) {
        make_display_texture(c);
        trace_stage(s, window, "GPU targets/parts begin");
        // The handoffs belong to view 0 alone, so they run at most once a pass however many views
        // there are. Whether the early install took place is remembered for the case below where
        // nothing is drawn.
        const bool early = view == 0 && handoffs.install_early && handoffs.install_early();
        // The targets are readied before render_parts and settled right after it, whatever it
        // returns, so the early returns below can't leave them unsettled.
        ready_gpu3d_targets(c.composition, c);
        const int32_t drawn = c.render_parts(t, p.parts[static_cast<size_t>(view)], true);
        settle_gpu3d_targets(c.composition, c);
        if (view == 0 && handoffs.after_parts) handoffs.after_parts();
        trace_stage(s, window, "GPU targets/parts returned");
        // 0 means nothing new and 1 means parts ready to compose; another value goes on to the CPU
        // upload.
        if (drawn == 0) {
            if (early && !s.frame_in_flight && handoffs.nothing_drawn && !handoffs.nothing_drawn()) return 1;
            // Nothing new: the view shows what it showed.
            p.texture[static_cast<size_t>(view)] = c.composition.shown ? c.composition.shown : c.picture_texture;
            return 0;
        }
        if (drawn == 1) {
            trace_stage(s, window, "GPU composition/resolve begin");
            const int factor = display_factor(c);
            const bool composed = compose_frame_on_gpu(c.composition, c, factor, c.frame_picture.width / factor,
                                                       c.frame_picture.height / factor, parts_kind::blended, t);
            trace_stage(s, window, "GPU composition/resolve returned");
            if (composed) {
                p.texture[static_cast<size_t>(view)] = c.composition.shown;
                return 0;
            }
            // A failed composition that is still usable costs only this picture, and the next one
            // tries the GPU again. When it is no longer usable, composes goes off and later
            // pictures take the render_smooth branch.
            if (!composition_usable(c.composition, c.render_scale)) {
                // The machine has drawn the picture on the CPU; it stays there.
                std::fprintf(stderr, "two cabinets: GPU composition failed at %dx (%s); using the CPU for this session\n",
                             c.render_scale, SDL_GetError());
                c.composes = false;
                c.composition.on = false;
                release_gpu_composition(c.composition.compositor);
                // A capture still pending is finished before the upload below reads frame_picture.
                if (c.frame_end_pending) c.finish_capture();
            }
        }
    } else if (blends) {
        c.render_smooth(t, true);
    }
    trace_stage(s, window, "picture preparation returned");
    if (const int code = upload_picture(c, renderer, *upload)) return code;
    p.texture[static_cast<size_t>(view)] = c.picture_texture;
    return 0;
}

// Runs after the pictures are drawn but before the menu is rendered, so the saved image has no
// menu or notice in it.
int screenshot(session_state& s, session_picture_state& p, SDL_Renderer* renderer) {
    const std::string folder = s.data_folder + "/Screenshots";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "two cabinets: screenshot folder: %s\n", error.message().c_str());
        return 1;
    }
    const std::string game_id = s.cabinets[0] ? std::string(s.cabinets[0]->game_id) : std::string("vr");
    const std::string path = next_screenshot_path(folder, game_id, p.screenshots, &error);
    if (error) {
        std::fprintf(stderr, "two cabinets: screenshot path: %s\n", error.message().c_str());
        return 1;
    }
    // The request is cleared before the outcome is known, so running out of numbers shows one
    // message rather than one at each present.
    s.screenshot_requested = false;
    if (path.empty()) {
        // Every number is taken: the player hears of it; nothing is overwritten.
        const char* text = "Screenshot not saved: numbers up to 9999 are taken";
        if (overlay_usable(s))
            s.menu->toast(text, 4.0, game_menu::toast_side::standard);
        else
            std::fprintf(stderr, "two cabinets: %s\n", text);
        return 0;
    }
    if (!save_screenshot(renderer, path)) return 1;
    std::fprintf(stderr, "two cabinets: screenshot %s\n", path.c_str());
    return 0;
}

// Window 1's notice: "Paused" and the cabinets' notices, unless a replay
// has the notice.
int notice(session_state& s) {
    if (!overlay_usable(s)) return 0;
    int replays = 0;
    // Only player slots are counted; the bound keeps the Live Monitor's slot out even at the
    // largest player count.
    for (int slot = 0; slot < std::min(s.player_count, live_monitor_slot); ++slot)
        replays += s.cabinets[static_cast<size_t>(slot)] && s.cabinets[static_cast<size_t>(slot)]->replay_open;
    if (replays > 0) {
        if (show_session_replay_progress(s)) return 0;
        std::fprintf(stderr, "two cabinets: session status notice unavailable\n");
        return 1;
    }
    const bool vr = s.cabinets[0] && s.cabinets[0]->game_id == game::vr::PROFILE.id;
    // "Paused" is shown only for this one game profile, with a single player in this session's own
    // cabinet 0.
    const bool paused = s.paused && vr && s.player_count == 1 && s.lan_link.own_cabinet == 0;
    const std::string text = session_notice_text(s, paused);
    // Set at each present of window 1, with empty text too, so a notice that has ended doesn't
    // linger.
    if (!s.menu->set_notice(text, false, paused ? game_menu::notice_style::notification : game_menu::notice_style::plain)) {
        std::fprintf(stderr, "two cabinets: session status notice unavailable\n");
        return 1;
    }
    return 0;
}

// A window out of sight may not present; its GPU work is waited for so
// that it doesn't pile up.
void wait_gpu_idle(SDL_Window* window, SDL_Renderer* renderer) {
    if (!window) return;
    if (!(SDL_GetWindowFlags(window) & (SDL_WINDOW_OCCLUDED | SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED))) return;
    // The property is null when the renderer isn't SDL's GPU one, and then there is nothing to
    // wait for.
    auto* device = static_cast<SDL_GPUDevice*>(
        SDL_GetPointerProperty(SDL_GetRendererProperties(renderer), SDL_PROP_RENDERER_GPU_DEVICE_POINTER, nullptr));
    if (device) SDL_WaitForGPUIdle(device);
}

} // namespace

int session_pictures(session_state& s, session_picture_state& p, const picture_pass& pass,
                     const picture_handoffs& handoffs) {
    const int views = s.view_count();
    const bool shot = shot_due(s, p);
    const bool shares = monitor_shares(s);
    // Cleared before the early return, so a pass that waits for peers doesn't leave the previous
    // pass's views marked as made.
    p.made = {};
    p.pictures_skipped = pass.waiting_for_peers;
    if (pass.waiting_for_peers) return 0;

    for (int view = 0; view < views; ++view) {
        session_cabinet* c = s.cabinets[static_cast<size_t>(view)].get();
        if (!c || !c->display || !c->display->renderer) continue;
        SDL_Window* window = c->display->window;
        trace_stage(s, window, "picture preparation begin");
        int width = 0, height = 0;
        if (!SDL_GetCurrentRenderOutputSize(c->display->renderer, &width, &height)) return sdl_failure("display size");
        const bool own_window = view == live_monitor_slot && !shares;
        // The Live Monitor takes the place after the last player: with two players, places 0 and 1
        // are theirs and 2 is the monitor's.
        const int place = view == live_monitor_slot ? s.player_count : view;
        const float shape = shape_aspects[std::clamp(c->settings.picture_shape, 0, 5)];
        const SDL_Rect viewport = own_window ? SDL_Rect{0, 0, width, height}
                                             : fit_aspect_rect(s.layout, width, height, place, s.player_count,
                                                               view == live_monitor_slot || shares, shape);
        p.viewport[static_cast<size_t>(view)] = viewport;
        if (viewport.w <= 0 || viewport.h <= 0) continue;
        // The wider limit applies only in a window shared with the Live Monitor, to the monitor's
        // view or to a lone player's.
        const bool wide = shares && s.player_count < 3 && (view == live_monitor_slot || s.player_count == 1);
        const float aspect = view_aspect(viewport, wide);
        if (shot) {
            const SDL_FRect box = letterbox_rect(viewport, aspect);
            std::fprintf(stderr, "two cabinets: picture bounds view=%d window=%dx%d x=%.3f y=%.3f w=%.3f h=%.3f\n",
                         view + 1, width, height, static_cast<double>(box.x), static_cast<double>(box.y),
                         static_cast<double>(box.w), static_cast<double>(box.h));
        }

        uint64_t& deadline = s.view_deadlines[static_cast<size_t>(view)];
        float& made_for = p.aspect[static_cast<size_t>(view)];
        // An aspect of 0 means no picture has been made since the start or since
        // forget_render_device, and it forces a redraw. The tolerance stops rounding noise from
        // causing one.
        const bool changed = made_for == 0.0f || std::fabs(aspect - made_for) > 0.001f;
        // A view is due when its deadline has come or none is set yet. Before that it is made only
        // for a changed aspect or a wanted screenshot, and such an extra picture leaves the
        // deadline alone, so the rhythm isn't shifted.
        if (deadline != 0 && pass.now_ns >= deadline) {
            deadline = next_view_deadline(deadline, pass.now_ns, c->settings.fps);
        } else if (deadline == 0) {
            deadline = next_view_deadline(0, pass.now_ns, c->settings.fps);
        } else if (!changed && !shot && !s.screenshot_requested) {
            continue;
        }
        const uint64_t started = SDL_GetTicksNS();
        // While booting, the view counts as made but has no texture, so its window is still
        // cleared and presented, black under the notice and menu. Leaving before the aspect step
        // keeps the change pending until the first real picture.
        if (pass.lan_booting) {
            p.made[static_cast<size_t>(view)] = true;
            p.texture[static_cast<size_t>(view)] = nullptr;
            continue;
        }
        if (changed) {
            trace_stage(s, window, "aspect change/redraw begin");
            c->set_aspect(aspect);
            c->redraw();
            made_for = aspect;
            trace_stage(s, window, "aspect change/redraw returned");
        }
        if (const int code = make_picture(s, p, view, handoffs)) return code;
        p.made[static_cast<size_t>(view)] = true;
        if (s.frame_timings) record_view_picture(s.stats, view, SDL_GetTicksNS() - started);
    }

    // The windows, each once at its first view, when one of its views made a
    // picture.
    for (int view = 0; view < views; ++view) {
        session_cabinet* c = s.cabinets[static_cast<size_t>(view)].get();
        if (!c || !c->display || !c->display->renderer) continue;
        const local_display* d = c->display.get();
        // A window with several views is handled at the lowest of them, so it is presented once.
        // One new picture among them is enough to redraw it all.
        bool first_view = true, any = false;
        for (int other = 0; other < views; ++other) {
            const session_cabinet* o = s.cabinets[static_cast<size_t>(other)].get();
            if (!o || o->display.get() != d) continue;
            if (other < view) first_view = false;
            any = any || p.made[static_cast<size_t>(other)];
        }
        if (!first_view || !any) continue;
        SDL_Renderer* renderer = d->renderer;
        SDL_Window* window = d->window;
        const bool window_1 = view == 0;
        trace_stage(s, window, "clear begin");
        // SDL's clear ignores the viewport; the reset is for the drawing after it, whose boxes are
        // in whole-window coordinates.
        SDL_SetRenderViewport(renderer, nullptr);
        if (!SDL_SetRenderDrawColor(renderer, 0, 0, 0, SDL_ALPHA_OPAQUE) || !SDL_RenderClear(renderer))
            return sdl_failure("clear");
        trace_stage(s, window, "clear returned; picture/filter draw begin");
        for (int other = view; other < views && !pass.lan_booting; ++other) {
            session_cabinet* o = s.cabinets[static_cast<size_t>(other)].get();
            if (!o || o->display.get() != d) continue;
            // A view that wasn't due this pass still has its texture from an earlier one. It must
            // be drawn again, because the clear wiped the whole window.
            SDL_Texture* texture = p.texture[static_cast<size_t>(other)];
            const SDL_Rect viewport = p.viewport[static_cast<size_t>(other)];
            if (!texture || viewport.w <= 0 || viewport.h <= 0) continue;
            const float aspect = p.aspect[static_cast<size_t>(other)];
            const SDL_FRect box = letterbox_rect(viewport, aspect);
            // The transform state belongs to the window but the settings to each cabinet, so it is
            // updated before every view's draw; otherwise cabinets sharing a window would show
            // each other's colours.
            if (!update_colour_transform(c->display->colours, renderer, texture, &box, o->settings.crt_colours,
                                         o->settings.brightness, o->settings.gamma) ||
                !draw_view_filter(s, renderer, other, viewport, aspect)) {
                std::fprintf(stderr, "two cabinets: draw cabinet %d: %s\n", other + 1, SDL_GetError());
                return 1;
            }
        }
        trace_stage(s, window, "picture/filter draw returned");
        if (window_1) {
            if (s.screenshot_requested)
                if (const int code = screenshot(s, p, renderer)) return code;
            if (const int code = notice(s)) return code;
            trace_stage(s, window, "menu render begin");
            if (s.menu) s.menu->render();
            trace_stage(s, window, "menu render returned");
            // Unlike a requested screenshot, this shot is taken after the menu is rendered and
            // includes it. Both are saved before the present, since SDL doesn't promise the back
            // buffer's contents afterwards.
            if (shot) {
                if (!save_screenshot(renderer, "build/host_window_at.png")) return 1;
                p.shot_taken = true;
            }
            if (handoffs.before_present) handoffs.before_present();
        } else if (shot && view == live_monitor_slot) {
            if (!save_screenshot(renderer, "build/host_monitor_at.png")) return 1;
        }
        trace_stage(s, window, "SDL_RenderPresent begin");
        const uint64_t present_start = SDL_GetTicksNS();
        if (!SDL_RenderPresent(renderer)) {
            // after_present runs even when the present failed, so each before_present is matched;
            // its own result no longer matters here.
            if (window_1 && handoffs.after_present) handoffs.after_present();
            return sdl_failure("present");
        }
        trace_stage(s, window, "SDL_RenderPresent returned");
        if (window_1 && handoffs.after_present && !handoffs.after_present()) return 1;
        wait_gpu_idle(window, renderer);
        if (s.traced_redraws > 0) --s.traced_redraws;
        // Only window 1 counts towards the frame rate, so a second window doesn't double the
        // figure.
        if (window_1) {
            ++p.fps_presents;
            ++p.presents;
        }
        if (s.frame_timings) record_present(s.stats, SDL_GetTicksNS() - present_start);
    }
    return 0;
}

// Averages over at least half a second: 30 presents in 500,000,000 ns show as "60 FPS". The first
// call only starts the clock.
void update_frame_rate_text(session_state& s, session_picture_state& p, uint64_t now_ns) {
    if (p.fps_since_ns == 0) p.fps_since_ns = now_ns;
    const uint64_t elapsed = now_ns - p.fps_since_ns;
    if (elapsed < 500'000'000ull) return;
    if (overlay_usable(s) && s.cabinets[0]) {
        if (s.cabinets[0]->settings.show_fps) {
            char text[32];
            std::snprintf(text, sizeof text, "%d FPS",
                          static_cast<int>(std::lround(static_cast<double>(p.fps_presents) * 1e9 / static_cast<double>(elapsed))));
            s.menu->set_fps(text);
        } else {
            s.menu->set_fps("");
        }
    }
    // The count restarts even when no text could be shown, so presents from before the overlay was
    // ready don't distort a later figure.
    p.fps_since_ns = now_ns;
    p.fps_presents = 0;
}

void forget_render_device(session_state& s, session_picture_state& p) {
    // Goes through every slot, not just the views in use, so a slot that comes into play later has
    // no dead texture.
    for (int view = 0; view < session_slots; ++view) {
        session_cabinet* c = s.cabinets[static_cast<size_t>(view)].get();
        p.texture[static_cast<size_t>(view)] = nullptr;
        p.aspect[static_cast<size_t>(view)] = 0.0f;
        if (!c) continue;
        // The textures died with the device: they are forgotten, not freed.
        c->picture_texture = nullptr;
        if (c->display)
            for (auto& f : c->display->filters) f = {};
        // What follows is for cabinets that compose on the GPU. They change to the CPU path for
        // good, while the others just get new textures at their next upload.
        if (!c->composes) continue;
        composition_render_reset(c->composition, *c, true);
        release_edge_pass(c->composition.compositor);
        c->composition.on = false;
        c->composes = false;
        c->gpu_edge_pass = false;
        c->gpu3d_target_mode = false;
        std::fprintf(stderr, "two cabinets: renderer reset; drawing whole pictures until restart\n");
    }
    // A zero deadline makes each view due at the next pass, so the windows fill again without
    // waiting out an old period.
    s.view_deadlines = {};
}
