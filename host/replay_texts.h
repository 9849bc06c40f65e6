#pragma once
// The texts of the race replay's progress notice: where the playback is, at
// what speed, and how long the recording runs.
#include <cstdint>
#include <string>

// The playback's place in the recording: its frame, the pending part of the
// next frame (-1..1) in the playback's direction (+1 or -1).
struct replay_place {
    int64_t frames = 0;    // the recording's length
    int64_t position = 0;  // the playback's frame
    double pending = 0.0;
    int direction = 1;
};

// 0..1; 0 for an empty recording.
double replay_position_fraction(const replay_place& place);
// "0.25x", "0.5x", "1x", "2x" or "4x"; anything else "1x".
const char* replay_speed_label(double speed);
// The position and the length as durations of game time.
std::string replay_position_text(const replay_place& place);
std::string replay_length_text(const replay_place& place);
// "m:ss" below an hour, else "h:mm:ss".
std::string format_duration(int64_t seconds);
