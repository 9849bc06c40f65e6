#include "host/single_cabinet.h"

#include "board/model1.h"
#include "common/log.h"
#include "game/vr/game_host.h"
#include "host/gpu_start.h"
#include "host/pacing.h"
#include "host/png_writer.h"
#include "host/presentation.h"
#include "host/screen_picture.h"
#include "host/program.h"
#include "menu/game_menu.h"
#include "startup/settings.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_timer.h>

#include <cstdlib>

namespace {

// Time beyond this between two passes is a sleep or a stall, not game time.
constexpr double gap_limit = 0.5;
constexpr double one_machine_frame = 0.017384;
// Audio bytes a second, for messages.
constexpr double audio_bytes_per_second = audio_frame_bytes * machine_rate;

// Passes a second in a hidden run (no display to pace them).
double hidden_pass_rate() {
    const char* text = std::getenv("M1_HZ");
    const double hz = text ? std::atof(text) : 120;
    return hz > 0 ? hz : 120;
}

void queue_samples(model1& machine, SDL_AudioStream* audio) {
    if (audio && !machine.samples.empty() &&
        !SDL_PutAudioStreamData(audio, machine.samples.data(), static_cast<int>(machine.samples.size() * 2)))
        m1::log_line("sound: cannot queue audio: %s\n", SDL_GetError());
    machine.samples.clear();
}

struct pass_events {
    bool running = true;
    bool screenshot = false;
    bool fullscreen = false;  // switch full screen on or off
    bool resized = false;
    bool display_changed = false;
    bool targets_reset = false;  // the renderer's textures are gone
    bool device_reset = false;   // its device too
};

// Takes the pending events.
pass_events handle_events() {
    pass_events e;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_EVENT_QUIT || event.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED)
            e.running = false;
        else if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat && event.key.key == SDLK_ESCAPE)
            e.running = false;
        else if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat && event.key.key == SDLK_F12)
            e.screenshot = true;
        else if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat && event.key.key == SDLK_F11)
            e.fullscreen = true;
        else if (event.type == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED)
            e.resized = true;
        else if (event.type == SDL_EVENT_RENDER_TARGETS_RESET)
            e.targets_reset = true;
        else if (event.type == SDL_EVENT_RENDER_DEVICE_RESET)
            e.device_reset = true;
        else if (event.type == SDL_EVENT_WINDOW_DISPLAY_CHANGED || event.type == SDL_EVENT_WINDOW_ENTER_FULLSCREEN ||
                 event.type == SDL_EVENT_WINDOW_LEAVE_FULLSCREEN)
            e.display_changed = true;
    }
    return e;
}

// The picture part of a pass: the machine's new picture to the screen
// texture, the window cleared and drawn, the window read back at the asked
// pass. False when the picture can't be drawn (the run ends).
bool present_pass(const cabinet_loop& loop, bool new_frames, long pass, const pass_events& events) {
    presentation& screen = *loop.screen;
    app_settings& settings = *loop.settings;
    if (events.resized && settings.picture_shape == 0) {
        const float before = screen.aspect;
        fit_picture_shape(screen, loop.machine, settings, loop.game);
        if (screen.aspect != before) {
            // A new shape is a new picture size: the texture follows.
            trace_display_stage(screen, "resize resources begin");
            make_screen_textures(screen, loop.machine, settings);
            update_window_title(screen, settings, window_title(), 0);
            trace_display_stage(screen, "resize resources returned");
        }
    }
    const bitmap_rgb32* picture = pass_picture(screen, loop.machine, new_frames);
    trace_display_stage(screen, "picture preparation returned");
    if (picture) {
        trace_display_stage(screen, "texture upload begin");
        upload_picture(screen, *picture, antialias_factor(loop.machine.render_scale, settings.scale));
        trace_display_stage(screen, "texture upload returned");
        if (loop.r3d) report_renderer_status(*loop.r3d);
    }
    game_menu* menu = loop.menu && loop.menu->ready() ? loop.menu : nullptr;
    if (loop.r3d && loop.r3d->notice.changed) {
        loop.r3d->notice.changed = false;
        const std::string text = "Drawing on the CPU: " + loop.r3d->notice.text;
        if (menu) menu->toast(text, 12, game_menu::toast_side::standard);
        m1::log_line("the notice: %s\n", text.c_str());
    }
    if (events.screenshot) {
        const std::string problem =
            take_screenshot(screen, loop.machine, settings, loop.data, std::string(current_game_id()));
        if (!problem.empty()) {
            if (menu) menu->toast(problem, 4, game_menu::toast_side::standard);
            m1::log_line("%s\n", problem.c_str());
        }
    }
    if (!draw_picture(screen, settings, loop.game.suppress_picture())) return false;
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
    if (pass == loop.shot_at || pass == loop.quit_after)
        read_back_window(loop.renderer, pass == loop.shot_at ? "build/host_window_at.png" : "build/host_window.png");
    return true;
}

} // namespace

bool run_single_cabinet(const cabinet_loop& loop) {
    pacing_state pacing;
    uint64_t last_pass_ns = SDL_GetTicksNS();
    uint64_t passes_completed = 0;
    uint64_t pause_end_ns = 0;
    uint64_t hidden_deadline_ns = 0;
    const uint64_t hidden_period_ns = static_cast<uint64_t>(1e9 / hidden_pass_rate());
    static m1::log_limited gap_reports(5);
    static m1::log_limited full_report;
    if (!loop.screen)
        m1::log_line("video: no picture yet, the window stays black (the machine runs and plays its sound)\n");
    bool failed = false;

    for (bool running = true; running; ++passes_completed) {
        if (loop.quit_after >= 0 && passes_completed >= static_cast<uint64_t>(loop.quit_after)) {
            // The last picture as a screenshot would save it, beside the window's.
            if (loop.screen) {
                std::vector<uint32_t> shrunk;
                int width = 0, height = 0;
                const uint32_t* pixels = capture_picture(loop.machine, *loop.settings, shrunk, width, height);
                write_png("build/host_last.png", pixels, width, height);
            }
            break;
        }
        const pass_events events = handle_events();
        running = events.running;
        if (loop.screen && events.display_changed) {
            loop.screen->trace_left = 3;
            log_display_state("display event", loop.screen->window, loop.renderer);
        }
        if (loop.screen && (events.targets_reset || events.device_reset))
            handle_render_reset(*loop.screen, loop.machine, *loop.settings, events.device_reset);
        if (loop.screen && events.fullscreen)
            set_fullscreen(*loop.screen, *loop.settings, !loop.settings->fullscreen, *loop.settings_changed);
        if (loop.screen) trace_display_stage(*loop.screen, "simulation begin");

        const uint64_t now = SDL_GetTicksNS();
        double dt = static_cast<double>(now - last_pass_ns) / 1e9;
        if (dt > gap_limit) {
            if (gap_reports.allow()) m1::log_line("clock: a %.1f s gap (sleep or a stall) not run as game time\n", dt);
            pacing.restart();
            if (loop.audio && !SDL_ClearAudioStream(loop.audio))
                m1::log_line("sound: cannot clear queued audio after resume: %s\n", SDL_GetError());
            dt = one_machine_frame;
        }
        last_pass_ns = now;

        const int queued = loop.audio ? SDL_GetAudioStreamQueued(loop.audio) : -1;
        bool audio_full = false;
        const int frames = pacing.frames_due(dt, queued, audio_full);
        if (audio_full && full_report.allow())
            m1::log_line("sound: %d ms queued (the device is slow or stalled): the game waits for it\n",
                         static_cast<int>(queued * 1000 / audio_bytes_per_second));
        for (int i = 0; i < frames; ++i) {
            loop.game.on_frame();
            loop.machine.run_frame();
            loop.game.capture_replay_step();
            queue_samples(loop.machine, loop.audio);
            ++pacing.frames_done;
        }
        pacing.carry_fraction();
        if (loop.screen) trace_display_stage(*loop.screen, "simulation returned; picture preparation begin");

        // Passes count from 1: M1_SHOT_AT=1 reads the first pass's window.
        const long pass = static_cast<long>(passes_completed) + 1;
        if (loop.screen) {
            if (!present_pass(loop, frames > 0, pass, events)) {
                failed = true;
                break;
            }
        } else {
            SDL_SetRenderDrawColor(loop.renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
            SDL_RenderClear(loop.renderer);
        }
        if (loop.screen) trace_display_stage(*loop.screen, "SDL_RenderPresent begin");
        if (!SDL_RenderPresent(loop.renderer)) m1::log_line("display: SDL_RenderPresent failed: %s\n", SDL_GetError());
        if (loop.screen) {
            trace_display_stage(*loop.screen, "SDL_RenderPresent returned");
            trace_pass_done(*loop.screen);
        }

        // Passes at least 2 ms apart; a hidden run has no display to pace
        // it and keeps its own pass rate instead.
        const uint64_t after = SDL_GetTicksNS();
        if (!loop.hidden) {
            if (after - pause_end_ns <= 1'999'999) SDL_DelayNS(pause_end_ns + 2'000'000 - after);
        } else {
            hidden_deadline_ns = hidden_deadline_ns ? hidden_deadline_ns + hidden_period_ns : after;
            if (hidden_deadline_ns > after)
                SDL_DelayNS(hidden_deadline_ns - after);
            else
                hidden_deadline_ns = after;
        }
        pause_end_ns = SDL_GetTicksNS();
    }
    m1::log_line("the run: %llu machine frames in %llu passes\n", static_cast<unsigned long long>(pacing.frames_done),
                 static_cast<unsigned long long>(passes_completed));
    return !failed;
}
