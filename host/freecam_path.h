#pragma once
// Free-camera paths (M1_TEST_FREECAM_PATH): timed camera keys the loop
// follows along a smooth curve, and timed events (free camera on or off,
// pause, unpause, quit). Path time counts machine frames run plus passes
// spent paused or in the menu.
#include <istream>
#include <string>
#include <vector>

class model1;

struct freecam_key {
    double time = 0;
    float x = 0, y = 0, z = 0;
    float yaw = 0, pitch = 0;  // radians
};

struct freecam_event {
    double time = 0;
    std::string action;  // "on", "off", "quit", "pause", "unpause"
    bool fired = false;
};

struct freecam_path {
    std::vector<freecam_key> keys;      // strictly increasing times
    std::vector<freecam_event> events;  // file order, times never decreasing
    std::string error;                  // the last read's message
    bool loaded() const { return !keys.empty() || !events.empty(); }
};

// Reads a path; false with `path.error` set ("line N: not understood",
// "couldn't read path", "path is empty") when it can't be used.
bool read_freecam_path(freecam_path& path, std::istream& in);
// The file: false with "can't open path file" when it can't be opened.
bool freecam_path_open(freecam_path& path, const std::string& file);

// Fires every event due by time t, once each, in file order.
void apply_freecam_events(freecam_path& path, model1& machine, bool& paused, bool& running, double t);
// The pose at time t; false before the first key (or without keys).
bool freecam_path_sample(const freecam_path& path, double t, freecam_key& pose);
