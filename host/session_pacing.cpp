/*
 * Turns elapsed time and the length of the sound queue into a credit of frames, then spends one
 * credit for each session frame run. session_pacing_step sets the credit, and frames run either in
 * run_session_frames on the main thread or through post_game_thread_frame and wait_session_worker
 * on the game thread. Both ways end in finish_session_frame on the main thread, which counts the
 * frame, takes its credit and queues its sound. A posted frame must be waited for before the main
 * thread uses what the job changes. session_pass_deadline works out from the remaining credit how
 * long the pass may sleep.
 */
#include "host/session_pacing.h"

#include "link/lan_session_loop.h"

#include "host/session_audio.h"
#include "link/session_menu.h"
#include "link/cabinet_controls.h"
#include "link/session_players.h"
#include "link/session_status.h"

#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

// The credit grows by `step` frames a second, and the queue length, in frames, bends that step.
// With an unknown queue the clock alone sets the pace.
void adjust_audio_pace(session_pace& p, double dt, double q) {
    double step = p.rate;
    if (q >= 0) {
        if (p.queue_unknown) {
            // The first known reading after an unknown one grants the frames missing up to three.
            // Setting catch_up to 3 uses up the refill allowance, so the refill below can't grant
            // the same frames again.
            p.credit += std::max(0.0, 3.0 - q);
            p.catch_up = 3;
            p.queue_unknown = false;
        }
        // Follows the queue with a time constant of about half a second, so one uneven reading
        // hardly moves the speed. The cap at 1 keeps a long step from overshooting q.
        p.smoothed += std::min(2 * dt, 1.0) * (q - p.smoothed);
        // More than 0.3 s queued: no frame until the device has played some.
        if (q > 0.3 * p.rate) {
            // Just below 1 is too little for run_session_frames to start a frame, yet the next
            // pass below the limit can resume almost at once.
            p.credit = std::min(p.credit, 0.999);
            return;
        }
        // At most 1% faster below three queued frames, 1% slower above.
        const double e = (p.smoothed - 3) * 0.005;
        // A smoothed queue of 4 frames gives e = 0.005 and a step of 0.995 times the rate; 1.5
        // frames give 1.0075 times. The limits are reached below 1 frame and from 5 frames up.
        step *= e < -0.01 ? 1.01 : 1 - std::min(0.01, e);
    } else {
        p.queue_unknown = true;
    }
    // The cap of 4 bounds the burst of frames after a slow pass.
    p.credit = std::min(4.0, p.credit + step * dt);
    p.catch_up = std::max(0.0, p.catch_up - 0.01 * p.rate * dt);
    // An almost empty queue is refilled at once, by three frames at most
    // until the allowance has grown back (1% of the rate a second).
    if (q >= 0 && q < 2.5) {
        // Whole frames already in the credit count towards the refill. With q = 0.4, credit 0.7
        // and catch_up 0, this is min(3, 3 - 0) = 3; the next pass finds catch_up near 3 and adds
        // nothing.
        const double extra =
            std::max(0.0, std::min(std::floor(3 - p.catch_up), std::ceil(3 - q) - std::floor(p.credit)));
        p.credit = std::min(4.0, p.credit + extra);
        p.catch_up += extra;
    }
}

void session_pacing_step(session_state& s, const pacing_inputs& in) {
    session_pace& p = s.pace;
    // The comparison comes first because the unsigned difference would wrap to a huge time if the
    // clock hadn't advanced.
    const double elapsed = in.now_ns > p.clock_ns ? static_cast<double>(in.now_ns - p.clock_ns) / 1e9 : 0.0;
    const double dt = in.fixed_dt > 0 ? in.fixed_dt : std::min(elapsed, 0.1);
    p.clock_ns = in.now_ns;
    if (s.paused) {
        reset_session_pace(p, in.now_ns);
        return;
    }
    if ((s.fast_forward && !s.menu_over_attract) || s.lan_booting) {
        // Four frames a pass, the queue forgotten: a LAN boot hurries too.
        p.smoothed = 3;
        // Marks the queue as unknown so that normal play, when it returns, begins with the refill
        // to three frames.
        p.queue_unknown = true;
        p.credit = std::min(4.0, p.rate * 0.069536);
        p.catch_up = 0;
        return;
    }
    // With the menu over attract mode no sound is queued, so an empty queue says nothing about the
    // pace and is passed on as unknown.
    const double q = in.queued_bytes >= 0 && !s.menu_over_attract ? in.queued_bytes / session_frame_bytes : -1.0;
    adjust_audio_pace(p, dt, q);
}

namespace {

uint64_t ticks_ns() { return SDL_GetTicksNS(); }

// The time since the previous frame began, for the statistics.
void note_frame_start(session_state& s, uint64_t now) {
    if (!s.frame_timings) return;
    if (s.last_frame_ns != 0) record_frame_interval(s.stats, now - s.last_frame_ns);
    s.last_frame_ns = now;
}

bool service_menu_ended(session_state& s) {
    bool ended = false;
    for (int slot = 0; slot < std::min(s.player_count, live_monitor_slot); ++slot)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get(); c && c->input_state.service.ended) {
            // Clears the flag on every player's cabinet without stopping at the first, so menus
            // closed together cause one reset, not several.
            c->input_state.service.ended = false;
            ended = true;
        }
    return ended;
}

// One session frame, with a failure of the local link's lockstep reported.
bool run_frame_reported(session_state& s) {
    try {
        run_session_frame(s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "two cabinets: session frame failed: %s\n", e.what());
        return false;
    }
    return true;
}

} // namespace

bool run_session_frames(session_state& s) {
    // finish_session_frame takes the credit that ends this loop, so a path that goes round again
    // must pass through it.
    while (s.pace.credit >= 1) {
        if (s.quit_after >= 0 && s.frames >= s.quit_after) break;
        if (!lan_frame_may_run(s)) break;
        // A retired player's cabinet goes, or a queued player joins, once
        // every cabinet can take it; the pass runs no frame after either.
        bool acted = false;
        if (!session_player_changes(s, acted)) return false;
        if (acted) break;
        for (int slot = 0; slot < s.player_count; ++slot) {
            session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get();
            if (!c) continue;
            c->compose_parts = c->composes;
            apply_cabinet_controls(s, slot);
            c->host->on_frame();
        }
        if (s.paused || s.restart_race_requested) {
            reset_session_pace(s.pace, ticks_ns());
            // Drops the sound already queued, so it stops now and not after the queue has played
            // out.
            if (s.audio) SDL_ClearAudioStream(s.audio);
            break;
        }
        if (session_cabinet* monitor = s.cabinets[live_monitor_slot].get())
            std::fill(std::begin(monitor->input_bytes), std::begin(monitor->input_bytes) + 3, uint8_t{0xFF});
        // The arcade's test menu closed on a cabinet: every cabinet starts over.
        if (service_menu_ended(s)) {
            if (!reset_session(s, false)) return false;
            break;
        }
        note_frame_start(s, ticks_ns());
        for (int slot = 0; slot < s.player_count; ++slot)
            if (session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get())
                if (replay_support* r = c->host->replay()) r->capture_frame();
        const uint64_t start = ticks_ns();
        if (!run_frame_reported(s)) return false;
        if (!finish_session_frame(s, s.lan_booting, ticks_ns() - start)) return false;
        if (s.lan_link.own_cabinet != 0) {
            // Negative ends the session, positive only ends this pass, and zero lets the next
            // frame run.
            const int step = lan_linked_step(s, SDL_GetTicks());
            if (step < 0) return false;
            if (step > 0) break;
        }
    }
    return true;
}

bool finish_session_frame(session_state& s, bool /*lan_booting*/, uint64_t emulation_ns) {
    lan_boot_step(s);
    trace_attract(s);
    // The Live Monitor is muted.
    if (session_cabinet* monitor = s.cabinets[live_monitor_slot].get()) monitor->samples.clear();
    if (s.frame_timings) record_emulation(s.stats, emulation_ns);
    ++s.frames;
    // May go below zero: a frame started early at credit 0.5 leaves -0.5, which later passes make
    // up, so the average rate holds.
    s.pace.credit -= 1;
    for (int slot = 0; slot < s.player_count; ++slot)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get()) c->host->capture_replay_step();
    const uint64_t mix_start = ticks_ns();
    const bool queued = mix_session_audio(s);
    // Emptied only after the mix has read them, and even if queueing failed, so no frame's sound
    // is mixed twice.
    for (int slot = 0; slot < s.player_count; ++slot)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get()) c->samples.clear();
    if (s.frame_timings) record_mixing(s.stats, ticks_ns() - mix_start);
    return queued;
}

bool session_pacing_check(const session_state& s) {
    const session_cabinet* first = s.cabinets[0].get();
    if (!s.game_thread || !first || s.cabinets[live_monitor_slot] || s.player_count != 1) return false;
    if (!s.on_demand || s.paused || s.fast_forward || (s.menu && s.menu->is_open)) return false;
    if (s.join_requested || s.reset_requested || s.screenshot_requested) return false;
    if (s.shot_at >= 0 && s.frames + 1 >= s.shot_at) return false;
    if (s.quit_after >= 0 && s.frames >= s.quit_after) return false;
    // Half a credit is enough here, so a frame may start up to half a frame period before it is
    // due.
    if (!first->blending_on || s.pace.credit < 0.5) return false;
    if (s.lan_booting || (s.lan_link.own_cabinet != 0 && !linked_peers_caught_up(s.lan_link, *first))) return false;
    return !s.audio || SDL_GetAudioStreamQueued(s.audio) <= session_worker_queue_limit;
}

void session_frame_job(session_state& s, bool early) {
    const uint64_t start = ticks_ns();
    session_cabinet& first = *s.cabinets[0];
    if (early) {
        // The frame end's picture waits for the main thread's finish_capture.
        first.hold_frame_end = true;
        first.host->on_frame();
    }
    if (replay_support* r = first.host->replay()) r->capture_frame();
    run_session_frame(s);
    // An exception from the frame skips this line, so wait_session_worker clears the flag in its
    // handler.
    first.hold_frame_end = false;
    s.frame_ns = ticks_ns() - start;
}

void post_game_thread_frame(session_state& s, bool early) {
    // The controls are read here, on the main thread, for either kind of frame.
    apply_cabinet_controls(s, 0);
    // An early frame calls on_frame inside the job instead, so it runs once for either kind.
    if (!early) s.cabinets[0]->host->on_frame();
    note_frame_start(s, ticks_ns());
    session_state* ss = &s;
    worker_start_job(s.worker, [ss, early] { session_frame_job(*ss, early); });
    s.frame_in_flight = true;
    s.in_flight_early = early;
}

bool wait_session_worker(session_state& s) {
    if (!s.frame_in_flight) return true;
    // Cleared before the wait, so a failed frame isn't waited for or finished a second time.
    s.frame_in_flight = false;
    try {
        worker_wait(s.worker, "session frame");
    } catch (const std::exception& e) {
        s.cabinets[0]->hold_frame_end = false;
        std::fprintf(stderr, "two cabinets: session frame failed: %s\n", e.what());
        return false;
    }
    if (s.in_flight_early) {
        s.cabinets[0]->finish_capture();
        ++s.worker_early_frames;
    }
    ++s.worker_frames;
    if (s.lan_link.own_cabinet != 0) ++s.worker_lan_frames;
    if (!finish_session_frame(s, false, s.frame_ns)) return false;
    return s.lan_link.own_cabinet == 0 || lan_linked_step(s, SDL_GetTicks()) >= 0;
}

uint64_t session_pass_deadline(const session_state& s, uint64_t now_ns, bool pictures_skipped) {
    uint64_t deadline = now_ns + (pictures_skipped || s.lan_waiting ? 1'000'000 : 8'000'000);
    if (!s.paused && s.pace.credit < 1) {
        const double wait = std::max(0.0, 1 - s.pace.credit) / s.pace.rate;
        // Counted from clock_ns, the moment the credit was last updated, not from now_ns. At
        // credit 0.8 and 57.5 frames a second the next frame is due 0.2 / 57.5 s = 3.5 ms after
        // it.
        deadline = std::min(deadline, s.pace.clock_ns + static_cast<uint64_t>(wait * 1e9));
    }
    if (!pictures_skipped)
        for (uint64_t view : s.view_deadlines)
            if (view != 0) deadline = std::min(deadline, view);
    return deadline;
}
