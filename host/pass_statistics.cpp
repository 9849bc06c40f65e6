/*
 * Empties a window of loop timings and turns a finished one into a line of text; the dropout count
 * stored by restart() is subtracted there, so the line shows the window's own dropouts.
 */
#include "host/pass_statistics.h"

#include "host/pacing.h"

#include <cstdio>

void pass_statistics::restart(int64_t now_ns, int dropouts) {
    const bool keep = show;
    *this = {};
    show = keep;
    window_start = now_ns;
    dropouts_before = dropouts;
}

std::string statistics_line(const pass_statistics& s, const std::string& title, int scale, int64_t elapsed_ns,
                            int dropouts) {
    // A window can't take no time; one nanosecond keeps the rates finite.
    const double elapsed = static_cast<double>(elapsed_ns > 0 ? elapsed_ns : 1) / 1e9;
    char line[512];
    // Busy nanoseconds over elapsed * 1e7 give a percentage. The 1.2e8 is 120 passes times 1e6 ns,
    // so the picture figure assumes a full window.
    std::snprintf(line, sizeof line,
                  "%s  %dx  %.0f passes/s  %.0f shown/s  load %.0f%%  game %.1f ms/frame (max %.1f)  picture %.1f ms  "
                  "sound dropouts %d",
                  title.c_str(), scale, s.passes / elapsed, s.shown / elapsed,
                  static_cast<double>(s.busy_ns) / (elapsed * 1e7),
                  static_cast<double>(s.game_ns) / (elapsed * machine_rate) / 1e6,
                  static_cast<double>(s.longest_frame_ns) / 1e6, static_cast<double>(s.picture_ns) / 1.2e8,
                  dropouts - s.dropouts_before);
    return line;
}
