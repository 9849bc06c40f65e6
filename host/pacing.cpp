/*
 * Turns each pass's clock reading and sound queue into a number of machine frames and a yes or no
 * for a picture. step() measures the pass time, snaps it to refresh periods when it can, advances
 * the picture phase, then hands the time to frames_due(), which compares frame_clock with
 * frames_done. The count in frames_done is only read here, so whoever runs the frames must raise
 * it before the next pass.
 */
#include "host/pacing.h"

#include <algorithm>
#include <cmath>

double steered_rate(double audio_average) {
    // One frame off the target shifts the rate by 0.5%, so the full 1% is reached at averages of
    // one and five frames.
    const double s = (audio_average / audio_frame_bytes - 3) * 0.005;
    return s < -0.01 ? machine_rate * 1.01 : machine_rate * (1 - std::min(s, 0.01));
}

int catch_up_target(int queued) {
    // 5003 bytes is just under one and a half frames and gives ceil(1.5003) = 2 frames; an empty
    // queue gives 3.
    return queued <= 5003 ? static_cast<int>(std::ceil(3 - queued / double(audio_frame_bytes))) : 0;
}

void pacing_state::restart(int64_t now_ns) {
    last_pass_ns = now_ns;
    frame_clock = static_cast<double>(frames_done);
    raw_sum = quantised_sum = step_average = 0;
    cap_average = 1.0 / 120;
    catch_up_credit = 0;
    phase = 1.0;
}

void pacing_state::restart_with_audio(int64_t now_ns) {
    restart(now_ns);
    audio_average = audio_target;
}

void pacing_state::carry_fraction() {
    frame_clock = std::min(frame_clock, static_cast<double>(frames_done) + 0.999);
}

int pacing_state::frames_due(double dt, int queued, bool& audio_full) {
    double rate = machine_rate;
    int catch_up = 0;
    audio_full = false;
    if (queued >= 0) {
        audio_full = queued >= audio_gate;
        audio_average += std::min(2 * dt, 1.0) * (queued - audio_average);
        rate = steered_rate(audio_average);
        catch_up = catch_up_target(queued);
    }
    frame_clock += dt * rate;
    cap_average += (std::min(dt, 0.1) - cap_average) * 0.05;
    const int64_t cap = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(cap_average * rate + 0.25)));
    const double whole = std::floor(frame_clock);
    int64_t due = static_cast<int64_t>(whole) - static_cast<int64_t>(frames_done);
    if (due > cap) {
        // Whole frames beyond the cap are dropped for good; the fraction stays.
        frame_clock = static_cast<double>(frames_done + cap) + (frame_clock - whole);
        due = cap;
    }
    const int64_t limit = std::min<int64_t>(cap + 1, catch_up);
    // Extra frames are rationed: up to three in a burst, after which one is earned back per 100
    // machine frames or so.
    catch_up_credit = std::max(catch_up_credit - 0.01 * dt * rate, 0.0);
    if (limit > due) {
        due = std::max<int64_t>(due, 0);
        const int64_t allowed = std::max<int64_t>(static_cast<int64_t>(3 - catch_up_credit), 0);
        const int64_t extra = std::min<int64_t>(allowed, limit - due);
        due += extra;
        catch_up_credit += static_cast<double>(extra);
    }
    // Counts the extra frames as due; otherwise the clock would lag behind frames_done and later
    // passes would run fewer, undoing the refill.
    if (due > 0) frame_clock = std::max(frame_clock, static_cast<double>(frames_done + due));
    return audio_full ? 0 : static_cast<int>(std::max<int64_t>(due, 0));
}

pass_plan pacing_state::step(const pass_clock& clock) {
    pass_plan plan;
    double dt = clock.step_hz > 0 ? 1.0 / clock.step_hz : static_cast<double>(clock.now_ns - last_pass_ns) / 1e9;
    if (clock.step_hz <= 0 && dt > gap_limit) {
        // A sleep or a stall: the lost time is not run, the pacing starts
        // fresh and the pass runs one frame's worth.
        plan.gap = dt;
        restart_with_audio(clock.now_ns);
        // Starting the average at one period lets the lock below take hold at once; from 0 it
        // needs some 40 passes.
        step_average = clock.refresh_hz > 0 ? 1.0 / clock.refresh_hz : 0.0;
        dt = one_machine_frame;
    }
    last_pass_ns = clock.now_ns;
    step_average += (dt - step_average) * 0.05;

    // Passes that run in step with the display hand out whole refresh
    // periods, so that pictures move evenly; the real time is followed
    // slowly, or at once when it drifts more than two periods away.
    const double f = clock.refresh_hz;
    bool locked = false;
    if (clock.even_pace && clock.step_hz <= 0 && f > 0) {
        const double x = step_average * f;
        const double n = std::round(x);
        if (n >= 1 && std::fabs(x - n) < 0.12) {
            locked = true;
            raw_sum += dt;
            // At 60 Hz, a first locked pass of 18 ms gives k = 16.67 ms and d = 18 ms, so s is
            // 16.8 ms.
            const double k = std::max(std::round(f * dt), 1.0) / f;
            const double d = raw_sum - quantised_sum;
            double s = std::fabs(d - k) > 2 / f ? d : k + (d - k) * 0.1;
            s = std::max(s, 0.0);
            quantised_sum += s;
            // Both sums move down together, which keeps their difference and stops them losing
            // precision as they grow.
            if (quantised_sum > 1'000'000) {
                raw_sum -= quantised_sum;
                quantised_sum = 0;
            }
            dt = s;
        }
    }
    if (!locked) raw_sum = quantised_sum = 0;
    plan.quantised = locked;
    plan.dt = dt;

    const double x = std::min(clock.fps * dt + phase, 2.0);
    plan.picture_due = x >= 0.999999;
    // With 60 pictures over 144 passes a second, a phase of 0.833 grows to 1.25: a picture is due
    // and 0.25 carries over.
    phase = plan.picture_due ? std::max(x - std::floor(x + 0.000001), 0.0) : x;

    const bool steering = clock.steer && !clock.fast_forward;
    const int due = frames_due(dt, steering ? clock.queued : -1, plan.audio_full);
    if (plan.audio_full && !full_reported) plan.report_full = full_reported = true;
    if (clock.fast_forward) {
        frame_clock = static_cast<double>(frames_done + fast_forward_frames);
        plan.frames = fast_forward_frames;
    } else {
        plan.frames = due;
    }
    return plan;
}
