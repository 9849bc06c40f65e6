#include "host/pacing.h"

#include <algorithm>
#include <cmath>

double steered_rate(double audio_average) {
    const double s = (audio_average / audio_frame_bytes - 3) * 0.005;
    return s < -0.01 ? machine_rate * 1.01 : machine_rate * (1 - std::min(s, 0.01));
}

int catch_up_target(int queued) {
    return queued <= 5003 ? static_cast<int>(std::ceil(3 - queued / double(audio_frame_bytes))) : 0;
}

void pacing_state::restart() {
    frame_clock = static_cast<double>(frames_done);
    cap_average = 1.0 / 120;
    catch_up_credit = 0;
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
        frame_clock = static_cast<double>(frames_done + cap) + (frame_clock - whole);
        due = cap;
    }
    const int64_t limit = std::min<int64_t>(cap + 1, catch_up);
    catch_up_credit = std::max(catch_up_credit - 0.01 * dt * rate, 0.0);
    if (limit > due) {
        due = std::max<int64_t>(due, 0);
        const int64_t allowed = std::max<int64_t>(static_cast<int64_t>(3 - catch_up_credit), 0);
        const int64_t extra = std::min<int64_t>(allowed, limit - due);
        due += extra;
        catch_up_credit += static_cast<double>(extra);
    }
    if (due > 0) frame_clock = std::max(frame_clock, static_cast<double>(frames_done + due));
    return audio_full ? 0 : static_cast<int>(std::max<int64_t>(due, 0));
}

