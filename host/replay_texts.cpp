/*
 * Turns a playback place into a fraction and texts: whole frames plus the signed pending part are
 * held within the recording, then divided by its length or by the frame rate.
 */
#include "host/replay_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Machine frames a second of game time.
constexpr double frame_rate = 57.52416014726185;

double place_in_frames(const replay_place& p) {
    // Playing backwards at frame 100 with half a frame pending gives 99.5.
    return p.direction * std::clamp(p.pending, -1.0, 1.0) + static_cast<double>(p.position);
}

} // namespace

double replay_position_fraction(const replay_place& p) {
    if (p.frames <= 0) return 0.0;
    return std::clamp(place_in_frames(p) / static_cast<double>(p.frames), 0.0, 1.0);
}

const char* replay_speed_label(double speed) {
    // Exact comparison works because these speeds are powers of two, which a double holds exactly.
    if (speed == 0.25) return "0.25x";
    if (speed == 0.5) return "0.5x";
    if (speed == 2.0) return "2x";
    if (speed == 4.0) return "4x";
    return "1x";
}

std::string replay_position_text(const replay_place& p) {
    const double frames = std::clamp(place_in_frames(p), 0.0, static_cast<double>(std::max<int64_t>(p.frames, 0)));
    return format_duration(static_cast<int64_t>(std::floor(frames / frame_rate)));
}

std::string replay_length_text(const replay_place& p) {
    // Rounds up where the position rounds down: 100 frames last 1.74 s, so the length reads "0:02"
    // and a playback at the end "0:01".
    return format_duration(static_cast<int64_t>(std::ceil(static_cast<double>(std::max<int64_t>(p.frames, 0)) / frame_rate)));
}

std::string format_duration(int64_t seconds) {
    char text[32];
    seconds = std::max<int64_t>(seconds, 0);
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}
