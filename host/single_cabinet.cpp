#include "host/single_cabinet.h"

#include "board/model1.h"
#include "common/log.h"
#include "common/scope_exit.h"
#include "game/vr/game_host.h"
#include "host/audio_out.h"
#include "host/game_worker.h"
#include "host/gpu_start.h"
#include "host/loop_switches.h"
#include "host/menu_closing.h"
#include "host/pacing.h"
#include "host/pass_trace.h"
#include "host/png_writer.h"
#include "host/presentation.h"
#include "host/program.h"
#include "host/scene_change.h"
#include "host/screen_picture.h"
#include "menu/game_menu.h"
#include "startup/settings.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gpu.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// The tick time, signed for differences.
int64_t now_ns() { return static_cast<int64_t>(SDL_GetTicksNS()); }
double ms_since(int64_t start) { return static_cast<double>(now_ns() - start) / 1e6; }

// The game's mode byte for the trace: at the V60 address the game profile
// names, in the battery-backed RAM (0x400000) or the work RAM (0x500000).
uint32_t mode_byte(const model1& m) {
    if (!m.profile || !m.profile->mode_byte) return 0;
    const uint32_t address = *m.profile->mode_byte;
    const bool backup = address >= 0x400000 && address < 0x500000;
    const std::vector<uint8_t>& ram = backup ? m.backup_ram : m.work_ram;
    const uint32_t offset = address - (backup ? 0x400000u : 0x500000u);
    return address >= 0x400000 && offset < ram.size() ? ram[offset] : 0;
}

// The 3D objects of the display list the machine's last frame shows: the
// newest complete list's count while frames are blended, else the count
// the frame end took when it drew the whole frame.
int32_t frame_objects(const model1& m) { return m.blending_on ? m.blend_objects : m.object_count; }

// Passes longer than one and a half refresh periods, by what they did.
struct long_passes {
    int with_frame = 0, picture_only = 0, neither = 0;
    int frames_during_present = 0;  // passes that ran a frame on the worker
};

struct pass_events {
    bool screenshot = false;
    bool fullscreen = false;  // switch full screen on or off
    bool resized = false;
    bool display_changed = false;
    bool fullscreen_changed = false;  // the window entered or left full screen
    bool targets_reset = false;  // the renderer's targets were lost
    bool device_reset = false;   // ... or its whole device
};

// One run of the loop: its state between passes and the work of a pass.
class cabinet_run_state {
public:
    explicit cabinet_run_state(const cabinet_loop& loop) : l(loop), m(loop.machine), audio(loop.audio) {}
    cabinet_run run();

private:
    // ---- Around one machine frame ----
    bool apply_live_inputs();
    void input_recording_push_frame() { l.game.on_frame(); }
    bool frame_done(bool fast_forward);
    void track_scene();
    void draw_held_frame(bool shown);
    char draw_blended(double t, const bitmap_rgb32*& picture);
    bool pacing_check() const;
    void post_frame(bool early);

    // ---- Steps of a pass ----
    bool timed_switches(uint64_t passes_completed);
    void take_events(pass_events& events);
    void menu_transition();
    void gap_check_and_watchdog();
    int sleep_gaps = 0;  // the first reaches the terminal, the rest a log file
    void frame_loop();
    void picture_step();
    bool draw_step();
    void early_frame_before_present();
    void finish_early_frame();
    void pass_pause();
    void count_long_pass();
    void trace_pass();
    void wait_gpu_idle();

    bool menu_open() const { return l.menu && l.menu->is_open; }
    bool held() const { return paused || (menu_open() && !menu_over_attract); }
    bool occluded() const {
        if (!l.screen || !l.screen->window) return false;
        const SDL_WindowFlags f = SDL_GetWindowFlags(l.screen->window);
        // A hidden run's window is never shown, yet its pictures are made.
        return (f & (SDL_WINDOW_OCCLUDED | SDL_WINDOW_MINIMIZED)) != 0 && !l.switches.hidden;
    }
    // The pass's picture parts can be composed (frame blending at a render
    // scale or width that draws parts).
    bool composition_usable() const { return m.blending_on && (m.render_scale != 1 || m.extra_columns != 0); }

    const cabinet_loop& l;
    model1& m;
    audio_output& audio;
    pacing_state pacing;

    bool running = true;
    bool paused = false;
    bool menu_over_attract = false;
    bool was_menu_open = false;
    bool tab_pressed = false;        // the last Tab key event was a press
    bool fast_forward = false;       // Tab held this pass (not while the menu is open)
    uint64_t passes_completed = 0;

    // This pass.
    int64_t pass_start = 0;
    pass_plan plan;
    int frames_run = 0;
    double emu_ms = 0, draw_ms = 0, upload_ms = 0;
    int64_t picture_end = 0;
    char kind = 'S';
    double moment = -1;
    bool new_picture = false;
    const bitmap_rgb32* upload = nullptr;  // the new picture, null when it is already in the screen texture
    bool early_started = false;      // a frame went to the worker during composition
    bool early_posted = false;       // a frame went to the worker this pass
    bool continuation_installed = false;
    bool suppressed = false;         // the game host asked for no picture (asked when the continuation went in)
    bool suppress_asked = false;
    int early_where = 0;             // for the trace: 1 composition, 2 before present

    // Between passes.
    int64_t next_even_frame = 0;
    bool frame_captured = false;
    scene_change_tracker scene;
    int64_t hold_start = 0;          // the frame counter when the hold began
    int64_t job_ns = 0;              // the worker's last frame time
    uint64_t wake_clock = 0;         // the sleep-inclusive clock at the previous pass
    int64_t gulp_end = 0;
    int64_t refresh_checked = 0;
    double refresh_hz = 0;
    bool vsync_on = true;
    int64_t pause_end = 0;
    int64_t hidden_deadline = 0;
    std::FILE* trace = nullptr;
    int64_t trace_start = 0;
    long_passes long_count;
    cabinet_run result;
};

// ---- Around one machine frame ----

bool cabinet_run_state::apply_live_inputs() {
    // Behind the menu only attract mode runs, with the inputs at rest.
    if (menu_open()) return menu_over_attract;
    return true;
}

bool cabinet_run_state::frame_done(bool fast_forward) {
    l.game.capture_replay_step();
    ++pacing.frames_done;
    track_scene();
    if (!fast_forward && !menu_over_attract) queue_frame_audio(audio, m.samples);
    m.samples.clear();
    return true;
}

// A scene change (a new sky, objects from nothing) is not blended: while
// the hold lasts the screen keeps the last picture, and the frame that ends
// it goes up as it is, without a blend reaching back across the cut.
void cabinet_run_state::track_scene() {
    const bool was_holding = scene.hold;
    const bool accepted = track_scene_change(scene, frame_objects(m), m.sky_identity());
    if (!m.blending_on) {
        if (accepted) frame_captured = true;
    } else if (was_holding) {
        // The drawing leaves the object count and the sky as they were, so
        // the tracker could take the frame first and tell whether this
        // picture is to be shown.
        if (l.screen) draw_held_frame(!scene.hold);
        if (!scene.hold) {
            float factor = 0, position[3] = {};
            int older = -1, newer = -1;
            m.smooth_state(factor, older, newer, position);
            if (older < 0 || older + 1 < hold_start) m.smooth_cut();
        }
    }
    if (!was_holding && scene.hold) hold_start = static_cast<int64_t>(m.frame_number);
}

// A held frame's own picture, not blended, drawn at once. Only the one that
// ends the hold is shown: the others are drawn as pictures nobody sees, so
// the parts the screen's textures follow stay in step.
void cabinet_run_state::draw_held_frame(bool shown) {
    const double t = static_cast<double>(m.frame_number);
    if (composition_usable()) {
        const int32_t result = m.render_parts(t, l.screen->parts, shown);
        if (shown) compose_drawn_parts(*l.screen, m, result, t, upload);
    } else {
        m.render_smooth(t, shown);
        if (shown) upload = &m.frame_picture;
    }
    new_picture = new_picture || shown;
}

// The picture for moment t blended from the machine's last two frames, or
// its parts composed; the kind for the trace.
char cabinet_run_state::draw_blended(double t, const bitmap_rgb32*& picture) {
    if (composition_usable()) {
        const int32_t parts = compose_pass_picture(*l.screen, m, t, picture);
        return parts == 0 ? 'C' : parts == 2 ? 'W' : 'N';
    }
    m.render_smooth(t, true);
    picture = &m.frame_picture;
    return 'N';
}

bool cabinet_run_state::pacing_check() const {
    if (l.switches.no_game_thread || !running || !m.blending_on || paused || menu_open()) return false;
    if (scene.hold || fast_forward) return false;
    if (pacing.frame_clock - static_cast<double>(pacing.frames_done) < 0.5) return false;
    const int queued = queued_audio_bytes(audio);
    return queued < audio_gate;
}

// Hands the next machine frame to the worker. An early frame (started from
// composition) holds its frame end's picture back, since the main thread
// may still be composing from the pictures it would draw into; the main
// thread draws it after the wait.
void cabinet_run_state::post_frame(bool early) {
    early_posted = true;
    worker_post(l.worker, [this, early] {
        const int64_t start = now_ns();
        if (early) {
            m.hold_frame_end = true;
            input_recording_push_frame();
        }
        m.run_frame();
        m.hold_frame_end = false;
        job_ns = now_ns() - start;
    });
}

// ---- Steps of a pass ----

// M1_QUIT_AFTER and M1_EVENTS_AT at the start of a pass, and the gulp; false
// when the run ends here.
bool cabinet_run_state::timed_switches(uint64_t completed) {
    if (l.switches.quit_after >= 0 && completed >= static_cast<uint64_t>(l.switches.quit_after)) {
        // The last picture as a screenshot would save it, beside the window's.
        if (l.screen) {
            std::vector<uint32_t> shrunk;
            int width = 0, height = 0;
            const uint32_t* pixels = capture_picture(m, *l.settings, shrunk, width, height);
            write_png("build/host_last.png", pixels, width, height);
        }
        return false;
    }
    if (audio.stream && now_ns() < gulp_end) SDL_ClearAudioStream(audio.stream);
    for (const timed_event& e : l.switches.events_at) {
        if (e.pass != static_cast<long>(completed)) continue;
        m1::log_line("test: pass %ld: %s\n", e.pass, e.word.c_str());
        SDL_Event event{};
        if (e.word == "sleep") {
            wake_clock -= 60'000'000'000ull;
        } else if (e.word == "gulp") {
            gulp_end = now_ns() + 2'000'000'000;
        } else if (e.word == "stall" || e.word == "unstall") {
            if (audio.stream) {
                if (e.word == "stall") SDL_PauseAudioStreamDevice(audio.stream);
                else SDL_ResumeAudioStreamDevice(audio.stream);
            }
        } else if (e.word == "reset" || e.word == "targets") {
            event.type = e.word == "reset" ? SDL_EVENT_RENDER_DEVICE_RESET : SDL_EVENT_RENDER_TARGETS_RESET;
            SDL_PushEvent(&event);
        } else {
            const SDL_Scancode code = e.word == "esc" ? SDL_SCANCODE_ESCAPE : SDL_GetScancodeFromName(e.word.c_str());
            event.type = SDL_EVENT_KEY_DOWN;
            event.key.scancode = code;
            event.key.key = SDL_GetKeyFromScancode(code, SDL_KMOD_NONE, false);
            event.key.down = true;
            SDL_PushEvent(&event);
        }
    }
    return true;
}

void cabinet_run_state::take_events(pass_events& e) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // Tab is the loop's own key: a release the open menu takes must
        // still end the fast-forward.
        if ((event.type == SDL_EVENT_KEY_DOWN || event.type == SDL_EVENT_KEY_UP) &&
            event.key.scancode == SDL_SCANCODE_TAB)
            tab_pressed = event.key.down;
        if (event.type == SDL_EVENT_QUIT || event.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED)
            running = false;
        else if (event.type == SDL_EVENT_DID_ENTER_FOREGROUND) {
            m1::log_line("clock: back in the foreground, restarted\n");
            restart_audio_after_gap(audio, pacing, true, menu_open(), now_ns());
        } else if (event.type == SDL_EVENT_RENDER_DEVICE_RESET)
            e.device_reset = true;
        else if (event.type == SDL_EVENT_RENDER_TARGETS_RESET)
            e.targets_reset = true;
        else if (menu_open() && !l.menu->capture_handler && event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat &&
                 (event.key.key == SDLK_F11 || (event.key.key == SDLK_RETURN && (event.key.mod & SDL_KMOD_ALT))))
            e.fullscreen = true;
        else if (l.menu && l.menu->handle_event(event))
            continue;
        else if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat && event.key.key == SDLK_ESCAPE)
            running = false;
        else if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat && event.key.key == SDLK_F12)
            e.screenshot = true;
        else if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat && event.key.key == SDLK_F11)
            e.fullscreen = true;
        else if (event.type == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED)
            e.resized = true;
        else if (event.type == SDL_EVENT_WINDOW_DISPLAY_CHANGED)
            e.display_changed = true;
        else if (event.type == SDL_EVENT_WINDOW_ENTER_FULLSCREEN || event.type == SDL_EVENT_WINDOW_LEAVE_FULLSCREEN)
            e.display_changed = e.fullscreen_changed = true;
    }
}

// The sound stops while the menu is open; attract mode behind it runs
// silently, so what it had queued is dropped. A settings change made while
// the menu was open is kept on disk as it closes.
void cabinet_run_state::menu_transition() {
    if (menu_open()) {
        if (audio.stream) {
            SDL_PauseAudioStreamDevice(audio.stream);
            if (menu_over_attract && !SDL_ClearAudioStream(audio.stream))
                m1::log_line("sound: cannot clear audio for the menu: %s\n", SDL_GetError());
        }
        return;
    }
    if (audio.stream && !paused) SDL_ResumeAudioStreamDevice(audio.stream);
    menu_over_attract = false;
    if (!l.settings || !l.settings_changed) return;
    // The scale and the picture shape live in the settings record itself:
    // nothing to copy into it first. A non-zero answer asks for the machine
    // to be reset; a running machine can't be reset yet, so the cabinet's
    // new settings take effect when the game next boots.
    keep_settings_on_menu_close(*l.settings, *l.settings_changed, l.switches.quit_after >= 0,
                                l.data + "/settings.ini", l.game);
}

// The sleep-inclusive clock sees a system sleep that the tick clock may not;
// otherwise the watchdog looks after the device.
void cabinet_run_state::gap_check_and_watchdog() {
    const uint64_t wake = audio_wake_clock::ticks();
    const bool slept = wake - wake_clock >= 500'000'001;
    wake_clock = wake;
    const int64_t now = now_ns();
    if (slept) {
        (sleep_gaps++ == 0 ? m1::log_line : m1::log_detail)(
            "clock: sleep-inclusive clock detected a gap; restarting playback\n");
        restart_audio_after_gap(audio, pacing, true, menu_open(), now);
        return;
    }
    if (open_audio_stream(audio, !paused && !menu_open() && !fast_forward, static_cast<uint64_t>(now) / 1'000'000, false,
                          menu_open()))
        restart_audio_after_gap(audio, pacing, false, menu_open(), now);
}

void cabinet_run_state::frame_loop() {
    static m1::log_limited gap_reports(5);
    pass_clock clock;
    clock.now_ns = now_ns();
    clock.step_hz = l.switches.step_hz;
    clock.queued = queued_audio_bytes(audio);
    clock.steer = !menu_over_attract;
    clock.fast_forward = fast_forward && !menu_over_attract;
    clock.fps = l.settings ? l.settings->fps : 60;
    clock.even_pace = !l.switches.no_even_pace && !l.switches.hidden && m.blending_on && !occluded() && vsync_on;
    clock.refresh_hz = refresh_hz;
    plan = pacing.step(clock);
    if (plan.gap > 0) {
        if (gap_reports.allow())
            m1::log_line("clock: a %.1f s gap (sleep or a stall) not run as game time\n", plan.gap);
        restart_audio_device(audio, true, menu_open(), static_cast<uint64_t>(clock.now_ns) / 1'000'000);
    }
    if (plan.report_full)
        m1::log_line("sound: %d ms queued (the device is slow or stalled): the game waits for it\n",
                     static_cast<int>(clock.queued * 1000 / audio_bytes_per_second));
    const int64_t start = now_ns();
    for (int i = 0; i < plan.frames; ++i) {
        if (!apply_live_inputs()) break;
        input_recording_push_frame();
        m.run_frame();
        ++frames_run;
        if (!frame_done(clock.fast_forward)) break;
    }
    if (frames_run > 0) emu_ms = ms_since(start);
    // A pass with frames due lets the frame end draw the whole arcade frame
    // again, whatever turned that off.
    if (plan.frames > 0) m.draw_while_counting = true;
    pacing.carry_fraction();
}

// The picture for the presentation moment: blended from the last two
// machine frames, or the whole frame the machine drew at its frame end.
void cabinet_run_state::picture_step() {
    const int64_t start = now_ns();
    presentation& screen = *l.screen;
    if (screen.picture_stale) {
        m.redraw();
        screen.picture_stale = false;
        new_picture = true;
        upload = &m.frame_picture;
        kind = 'F';
    }
    if (m.blending_on) {
        if (scene.hold || occluded() || !plan.picture_due) return;
        const double frame = static_cast<double>(m.frame_number);
        moment = std::min(frame, frame - 1 + std::clamp(pacing.frame_clock - double(pacing.frames_done), 0.0, 1.0));
        if (composition_usable()) {
            // The next machine frame may start as soon as the drawing lets the
            // machine go.
            // A picture to be checked is drawn again by the machine: it
            // mustn't run ahead meanwhile.
            const bool check_due = ::composition_usable(screen.gpu, m.render_scale) &&
                                   check_due_next(screen.gpu.checks, screen.gpu.benchmark);
            if (!l.switches.no_early_frame && !check_due && pacing_check() && apply_live_inputs()) {
                continuation_installed = true;
                suppressed = l.game.suppress_picture();
                suppress_asked = true;
                m.continuation = [this] {
                    early_started = true;
                    early_where = 1;
                    ++result.early_from_composition;
                    post_frame(true);
                };
            }
            kind = draw_blended(moment, upload);
            m.continuation = nullptr;
        } else {
            kind = draw_blended(moment, upload);
        }
        new_picture = true;
        ++result.pictures;
        draw_ms = ms_since(start);
        if (l.r3d) report_renderer_status(*l.r3d);
        return;
    }
    // Whole frames, at most every second machine frame.
    if (static_cast<int64_t>(pacing.frames_done) >= next_even_frame && frame_captured && !scene.hold) {
        new_picture = true;
        upload = &whole_picture(screen, m);
        frame_captured = false;
        next_even_frame = static_cast<int64_t>(pacing.frames_done / 2 * 2 + 2);
    }
    draw_ms = ms_since(start);
}

// Upload, notices, clear and draw, the menu, the window read-back; false
// when the picture or a notice could not be drawn (the run ends).
bool cabinet_run_state::draw_step() {
    presentation& screen = *l.screen;
    app_settings& settings = *l.settings;
    if (upload) {
        const int64_t start = now_ns();
        trace_display_stage(screen, "texture upload begin");
        upload_picture(screen, *upload, antialias_factor(m.render_scale, settings.scale));
        trace_display_stage(screen, "texture upload returned");
        upload_ms = ms_since(start);
        if (kind == 'S') kind = 'F';
    }
    game_menu* menu = l.menu && l.menu->ready() ? l.menu : nullptr;
    if (l.r3d && l.r3d->notice.changed) {
        l.r3d->notice.changed = false;
        const std::string text = "Drawing on the CPU: " + l.r3d->notice.text;
        if (menu) menu->toast(text, 12, game_menu::toast_side::standard);
        m1::log_line("the notice: %s\n", text.c_str());
    }
    if (!suppress_asked) suppressed = l.game.suppress_picture();
    if (!draw_picture(screen, settings, suppressed)) return false;
    trace_display_stage(screen, "picture/filter draw returned; menu render begin");
    if (menu) {
        // No pause and no race replay in this loop yet: the notice line stays empty.
        if (!menu->set_notice("", false, game_menu::notice_style::plain)) {
            m1::log_line("replay: session status notice unavailable\n");
            return false;
        }
        menu->render();
    }
    trace_display_stage(screen, "menu render returned");
    const long pass = static_cast<long>(passes_completed) + 1;
    if (pass == l.switches.shot_at || pass == l.switches.quit_after)
        read_back_window(l.renderer,
                         pass == l.switches.shot_at ? "build/host_window_at.png" : "build/host_window.png");
    return true;
}

// When nothing started during composition, the next frame starts now and
// runs while the picture is presented.
void cabinet_run_state::early_frame_before_present() {
    if (early_started) return;
    if (continuation_installed ? running : pacing_check() && apply_live_inputs()) {
        input_recording_push_frame();
        early_where = 2;
        ++result.early_before_present;
        post_frame(false);
    }
}

void cabinet_run_state::finish_early_frame() {
    if (!early_posted) return;
    worker_wait_done(l.worker);
    emu_ms += static_cast<double>(job_ns) / 1e6;
    m.finish_capture();
    frame_done(false);
}

// Passes at least 2 ms apart; a hidden run has no display to pace it and
// keeps its own pass rate instead.
void cabinet_run_state::pass_pause() {
    const int64_t after = now_ns();
    if (!l.switches.hidden) {
        if (after - pause_end <= 1'999'999) SDL_DelayNS(static_cast<uint64_t>(pause_end + 2'000'000 - after));
    } else {
        const auto period = static_cast<int64_t>(1e9 / l.switches.hidden_hz);
        hidden_deadline = hidden_deadline ? hidden_deadline + period : after;
        if (hidden_deadline > after)
            SDL_DelayNS(static_cast<uint64_t>(hidden_deadline - after));
        else
            hidden_deadline = after;
    }
    pause_end = now_ns();
}

void cabinet_run_state::count_long_pass() {
    const double limit = refresh_hz > 0 ? 1.5 * 1e9 / refresh_hz : 12'499'999.5;
    if (static_cast<double>(now_ns() - pass_start) > limit) {
        if (frames_run > 0) ++long_count.with_frame;
        else if (kind == 'N' || kind == 'W') ++long_count.picture_only;
        else ++long_count.neither;
    }
    if (early_posted) ++long_count.frames_during_present;
}

// A window out of sight may not present; its GPU work is waited for so that
// it doesn't pile up.
void cabinet_run_state::wait_gpu_idle() {
    if (!l.screen || !l.screen->window) return;
    const SDL_WindowFlags f = SDL_GetWindowFlags(l.screen->window);
    if (!(f & (SDL_WINDOW_OCCLUDED | SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED))) return;
    auto* device = static_cast<SDL_GPUDevice*>(
        SDL_GetPointerProperty(SDL_GetRendererProperties(l.renderer), SDL_PROP_RENDERER_GPU_DEVICE_POINTER, nullptr));
    if (device) SDL_WaitForGPUIdle(device);
}

void cabinet_run_state::trace_pass() {
    if (!trace) return;
    pass_trace_row r;
    r.pass = static_cast<long long>(passes_completed);
    r.t_ms = static_cast<double>(pass_start - trace_start) / 1e6;
    r.due = frames_run;
    r.frame = m.frame_number;
    r.emu_ms = emu_ms;
    r.draw_ms = draw_ms;
    r.upload_ms = upload_ms;
    r.present_ms = picture_end ? ms_since(picture_end) : 0;
    r.kind = kind;
    r.now = moment;
    r.hold = scene.hold ? 1 : 0;
    r.stopped = held();
    l.game.append_trace(r.hp1, r.hp2, r.replay, r.live, r.r1, r.r2);
    if (l.screen) take_compositor_statistics(l.screen->gpu.compositor, upload != nullptr, r);
    take_picture_statistics(m, r);
    r.quads = m.polygons_drawn;
    r.mode = mode_byte(m);
    m.smooth_state(r.alpha, r.list0, r.list1, &r.px);
    const int queued = queued_audio_bytes(audio);
    r.queued_ms = queued < 0 ? 0 : queued * 1000.0 / audio_bytes_per_second;
    r.early = early_where;
    write_trace_row(trace, r);
    if ((passes_completed + 1) % 120 == 0) {
        std::fprintf(trace, "# pass %lld long passes: %d with a frame, %d a picture only, %d neither; frames run during the present %d\n",
                     static_cast<long long>(passes_completed + 1), long_count.with_frame, long_count.picture_only,
                     long_count.neither, long_count.frames_during_present);
        long_count = {};
    }
}

cabinet_run cabinet_run_state::run() {
    if (!l.screen)
        m1::log_line("video: no picture yet, the window stays black (the machine runs and plays its sound)\n");
    if (!l.switches.trace_path.empty()) {
        trace = std::fopen(l.switches.trace_path.c_str(), "w");
        if (!trace) m1::log_line("trace: cannot write %s\n", l.switches.trace_path.c_str());
        trace_start = now_ns();
        if (trace) write_trace_header(trace);
    }
    if (trace) {
        // The statistics columns show each pass's own work, not the start-up's.
        pass_trace_row start_up;
        take_picture_statistics(m, start_up);
        if (l.screen) take_compositor_statistics(l.screen->gpu.compositor, false, start_up);
    }
    pacing.last_pass_ns = now_ns();
    // Whole frames (no blending) count their objects for the scene-change
    // hold; the frame is still drawn.
    m.count_objects_only = true;
    wake_clock = audio_wake_clock::ticks();
    // A picture the GPU couldn't put together is drawn by the machine once
    // the frame it may have started early is done.
    if (l.screen) l.screen->gpu.wait_for_early_frame = [this] {
        if (early_posted) worker_wait_done(l.worker);
    };
    const m1::scope_exit forget_wait{[this] {
        if (l.screen) l.screen->gpu.wait_for_early_frame = nullptr;
    }};
    bool was_held = false;

    for (; running; ++passes_completed) {
        pass_start = now_ns();
        frames_run = 0;
        emu_ms = draw_ms = upload_ms = 0;
        picture_end = 0;
        kind = 'S';
        moment = -1;
        new_picture = false;
        upload = nullptr;
        early_started = early_posted = continuation_installed = suppress_asked = suppressed = false;
        early_where = 0;

        if (!timed_switches(passes_completed)) break;

        pass_events events;
        take_events(events);
        if (l.screen && events.display_changed) {
            l.screen->trace_left = 3;
            log_display_state("display event", l.screen->window, l.renderer);
        }
        if (l.screen && events.fullscreen)
            set_fullscreen(*l.screen, *l.settings, !l.settings->fullscreen, *l.settings_changed);
        // The menu's rows follow the new size; a window that went full screen
        // behind another one takes the keyboard back (a hidden run's stays hidden).
        if (l.screen && events.fullscreen_changed) {
            if (l.menu) l.menu->refresh();
            if (!l.switches.hidden && !(SDL_GetWindowFlags(l.screen->window) & SDL_WINDOW_INPUT_FOCUS))
                SDL_RaiseWindow(l.screen->window);
        }
        // The compositor's textures went with either reset.
        if (l.screen && (events.device_reset || events.targets_reset))
            composition_render_reset(l.screen->gpu, m, events.device_reset);
        if (l.screen && events.device_reset) {
            // The colour shader's state went with its device: made again
            // when next needed, never released. The textures are made anew.
            l.screen->colours = {};
            make_screen_textures(*l.screen, m, *l.settings);
            release_screen_filter(l.screen->filter);
        }
        // Either way the picture goes up again.
        if (l.screen && (events.device_reset || events.targets_reset)) l.screen->picture_stale = true;
        if (l.screen && events.resized && l.settings->picture_shape == 0) {
            presentation& screen = *l.screen;
            const float before = screen.aspect;
            fit_picture_shape(screen, m, *l.settings, l.game);
            if (screen.aspect != before) {
                // Another picture: nothing held for the old one still counts.
                reset_scene_change(scene);
                // A new shape is a new picture size: the texture follows.
                trace_display_stage(screen, "resize resources begin");
                make_screen_textures(screen, m, *l.settings);
                update_window_title(screen, *l.settings, window_title(), 0);
                trace_display_stage(screen, "resize resources returned");
            }
        }

        // Fast-forward while Tab is held. A key press a test pushes reaches
        // the events but not the keyboard state, so both count.
        fast_forward = !menu_open() && (SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_TAB] || tab_pressed);

        if (menu_open() != was_menu_open) menu_transition();
        was_menu_open = menu_open();

        const bool is_held = held();
        if (is_held) pacing.restart(now_ns());
        gap_check_and_watchdog();

        if (!is_held) {
            // The display's refresh rate and vsync, once a second.
            if (l.screen && now_ns() - refresh_checked > 1'000'000'000) {
                refresh_checked = now_ns();
                const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(l.screen->window));
                refresh_hz = mode ? static_cast<double>(mode->refresh_rate) : 0.0;
                int vsync = 0;
                vsync_on = SDL_GetRenderVSync(l.renderer, &vsync) && vsync != 0;
            }
            if (l.screen) trace_display_stage(*l.screen, "simulation begin");
            frame_loop();
            if (l.screen) trace_display_stage(*l.screen, "simulation returned; picture preparation begin");
            if (l.screen && composition_usable()) hand_over_sky(*l.screen, m);
            if (l.screen) picture_step();
            if (scene.hold && kind == 'S' && !upload) kind = 'H';
        } else if (l.screen && !was_held && l.screen->picture_stale) {
            m.redraw();
        }
        if (is_held) kind = 'X';
        was_held = is_held;
        picture_end = now_ns();

        if (l.screen) {
            trace_display_stage(*l.screen, "picture preparation returned");
            if (!draw_step()) {
                // The frame on the worker ends before the run does.
                if (early_posted) worker_wait_done(l.worker);
                result.drawn = false;
                break;
            }
        } else {
            SDL_SetRenderDrawColor(l.renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
            SDL_RenderClear(l.renderer);
        }

        early_frame_before_present();
        if (l.screen) trace_display_stage(*l.screen, "SDL_RenderPresent begin");
        if (!SDL_RenderPresent(l.renderer)) m1::log_line("display: SDL_RenderPresent failed: %s\n", SDL_GetError());
        if (l.screen) {
            trace_display_stage(*l.screen, "SDL_RenderPresent returned");
            trace_pass_done(*l.screen);
        }
        wait_gpu_idle();
        finish_early_frame();

        // The screenshot reads the machine's picture: only once no frame runs.
        if (l.screen && events.screenshot) {
            game_menu* menu = l.menu && l.menu->ready() ? l.menu : nullptr;
            const std::string problem =
                take_screenshot(*l.screen, m, *l.settings, l.data, std::string(current_game_id()));
            if (!problem.empty()) {
                if (menu) menu->toast(problem, 4, game_menu::toast_side::standard);
                m1::log_line("%s\n", problem.c_str());
            }
        }
        count_long_pass();
        trace_pass();
        pass_pause();
    }
    if (trace) std::fclose(trace);
    result.frames = pacing.frames_done;
    result.passes = passes_completed;
    m1::log_line("the run: %llu machine frames in %llu passes, %d sound dropouts\n",
                 static_cast<unsigned long long>(pacing.frames_done), static_cast<unsigned long long>(passes_completed),
                 audio.dropouts);
    if (audio.reopened > 1 || sleep_gaps > 1)
        m1::log_line("sound: %d reopenings of the playback device, %d openings failed, %d clock gaps\n",
                     audio.reopened, audio.open_failures, sleep_gaps);
    return result;
}

} // namespace

cabinet_run run_single_cabinet(const cabinet_loop& loop) {
    cabinet_run_state state(loop);
    return state.run();
}
