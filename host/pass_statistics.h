#pragma once
// The frame timings a player can ask for (F9, the `frame_timings` setting or
// M1_PERF): what the loop spent its time on over windows of 120 passes.
#include <cstdint>
#include <string>

struct pass_statistics {
    bool show = false;       // the title and the log get a line every 120 passes
    int passes = 0;          // passes in this window, up to 120
    int64_t window_start = 0;  // tick time the window began (ns)
    int64_t game_ns = 0;     // machine frames, on both threads
    int64_t longest_frame_ns = 0;
    int64_t busy_ns = 0;     // frames, picture drawing and texture upload
    int64_t picture_ns = 0;  // from the end of the picture step to the end of the pass
    int shown = 0;           // pictures shown
    int dropouts_before = 0; // the sound's dropout count when the window began

    // Clears the window's sums; the show flag stays.
    void restart(int64_t now_ns, int dropouts);
};

// The statistics line of a window of `passes` passes that took `elapsed_ns`:
// the window title's text, the scale, passes and pictures a second, the load,
// the game's milliseconds per expected machine frame (and its longest), the
// picture's milliseconds a pass and the sound's dropouts.
std::string statistics_line(const pass_statistics& s, const std::string& title, int scale, int64_t elapsed_ns,
                            int dropouts);
