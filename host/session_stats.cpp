/*
 * Gathers the timings of one window of frames and turns them into a title text and a log line. The
 * record functions add to running totals, for the averages, and mostly keep the single samples
 * too, for the percentiles. frame_stats_due tells when the window is full, and
 * summarise_frame_stats then reads it without emptying it. reset_frame_stats has to follow to
 * begin the next window, or the old samples count again.
 */
#include "host/session_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Does nothing while timings are off, so the start time and any old samples stay as they were.
void reset_frame_stats(frame_stats& stats, bool frame_timings, uint64_t now_ns) {
    if (!frame_timings) return;
    // Clearing keeps the vectors' storage: the next window fills them again.
    stats.start_ns = now_ns;
    stats.passes = stats.frames = stats.slow_intervals = stats.slow_frames = 0;
    stats.emulation_ns = stats.mixing_ns = stats.sleeping_ns = stats.presenting_ns = 0;
    stats.view_ns = {};
    stats.view_count = {};
    stats.intervals.clear();
    stats.emulation.clear();
    stats.presents.clear();
    for (auto& v : stats.views) v.clear();
}

// Assigning a fresh object gives the sample vectors' memory back, which the clearing in
// reset_frame_stats doesn't.
void free_frame_stats(frame_stats& stats) { stats = {}; }

// Nearest-rank percentile in milliseconds: the result is a sample that was measured, not a value
// between two. Sorts the caller's vector in place, so the order of arrival is lost. With 120
// samples, p = 0.5 takes index 59 and p = 1 takes index 119, the largest.
double frame_time_percentile(std::vector<uint64_t>& samples, double p) {
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    const auto n = static_cast<long long>(samples.size());
    // ceil(n * p) - 1 is -1 for p at 0 (or a hair above it, as a product
    // rounds): the smallest sample is the lowest there is.
    const long long index = std::clamp(static_cast<long long>(std::ceil(static_cast<double>(n) * p)) - 1, 0LL, n - 1);
    return static_cast<double>(samples[static_cast<size_t>(index)]) / 1e6;
}

void record_frame_interval(frame_stats& stats, uint64_t ns) {
    stats.intervals.push_back(ns);
    if (ns > slow_interval_ns) ++stats.slow_intervals;
}

// The total and the sample must be added together, since the average divides emulation_ns by the
// number of samples.
void record_emulation(frame_stats& stats, uint64_t ns) {
    stats.emulation_ns += ns;
    stats.emulation.push_back(ns);
    if (ns > slow_emulation_ns) ++stats.slow_frames;
}

void record_mixing(frame_stats& stats, uint64_t ns) {
    stats.mixing_ns += ns;
    // The window's frame count advances here and not in record_emulation, so this must be called
    // once for each frame, or the rate and frame_stats_due go wrong.
    ++stats.frames;
}

void record_view_picture(frame_stats& stats, int view, uint64_t ns) {
    // The view indexes fixed arrays, so a number outside them is dropped before it is used.
    if (view < 0 || view >= stats_views) return;
    const auto v = static_cast<size_t>(view);
    stats.view_ns[v] += ns;
    ++stats.view_count[v];
    stats.views[v].push_back(ns);
}

void record_present(frame_stats& stats, uint64_t ns) {
    stats.presenting_ns += ns;
    stats.presents.push_back(ns);
}

// Keeps only the total: sleep is reported as an average over the passes, with no percentile.
void record_sleep(frame_stats& stats, uint64_t ns) { stats.sleeping_ns += ns; }

// Due from the 120th frame, about two seconds at 57.5 frames a second.
bool frame_stats_due(const frame_stats& stats) { return stats.frames > 119; }

namespace {

double average_ms(uint64_t total_ns, uint64_t count) {
    // A window without samples reports 0 and avoids dividing by zero.
    return count ? static_cast<double>(total_ns) / static_cast<double>(count) / 1e6 : 0.0;
}

} // namespace

// Takes the stats by non-const reference because the percentiles sort the sample vectors. The
// totals and counts stay unchanged.
frame_stats_summary summarise_frame_stats(frame_stats& stats, const std::string& window_title, int player_count,
                                          uint64_t now_ns) {
    // A window can't take no time; one nanosecond keeps the rates finite.
    const uint64_t elapsed_ns = now_ns > stats.start_ns ? now_ns - stats.start_ns : 1;
    const double seconds = static_cast<double>(elapsed_ns) / 1e9;
    const double fps = stats.frames / seconds;
    const double emulation_avg = average_ms(stats.emulation_ns, stats.emulation.size());
    uint64_t view_total = 0, view_pictures = 0;
    std::vector<uint64_t> all_views;
    // Pools the pictures of all views, so each picture weighs the same: 100 pictures of 2 ms and
    // 50 of 5 ms average 450 / 150 = 3 ms, not 3.5.
    for (int v = 0; v < stats_views; ++v) {
        view_total += stats.view_ns[static_cast<size_t>(v)];
        view_pictures += stats.view_count[static_cast<size_t>(v)];
        all_views.insert(all_views.end(), stats.views[static_cast<size_t>(v)].begin(),
                         stats.views[static_cast<size_t>(v)].end());
    }
    const double draw_avg = average_ms(view_total, view_pictures);
    const double present_avg = average_ms(stats.presenting_ns, stats.presents.size());

    frame_stats_summary out;
    char text[1024];
    std::snprintf(text, sizeof text, "%s | %.1f FPS | CPU %.2f ms | Draw %.2f ms | Present %.2f ms",
                  window_title.c_str(), fps, emulation_avg, draw_avg, present_avg);
    // Copied out before the same buffer is filled again for the log line. Either text is cut at
    // 1023 characters if it is longer.
    out.title = text;
    const double interval_p50 = frame_time_percentile(stats.intervals, 0.5);
    const double interval_p95 = frame_time_percentile(stats.intervals, 0.95);
    const double interval_max = frame_time_percentile(stats.intervals, 1.0);
    const double emulation_p95 = frame_time_percentile(stats.emulation, 0.95);
    const double emulation_max = frame_time_percentile(stats.emulation, 1.0);
    const double view_p95 = frame_time_percentile(all_views, 0.95);
    const double present_p95 = frame_time_percentile(stats.presents, 0.95);
    std::snprintf(text, sizeof text,
                  "two cabinets perf: %d cabinet(s), %d frames in %.2fs (%.1f fps), frame interval p50/p95/max "
                  "%.2f/%.2f/%.2f ms (%d >26ms), emulation avg/p95/max %.2f/%.2f/%.2f ms (%d >%.2fms), mix %.2f "
                  "ms/frame, render avg/p95 %.2f/%.2f ms/view (%llu views), compose/present avg/p95 %.2f/%.2f ms "
                  "(%zu presents, %.1f presents/s), idle %.2f ms/loop, %.2f loops/frame\n",
                  player_count, stats.frames, seconds, fps, interval_p50, interval_p95, interval_max,
                  stats.slow_intervals, emulation_avg, emulation_p95, emulation_max, stats.slow_frames,
                  static_cast<double>(slow_emulation_ns) / 1e6, average_ms(stats.mixing_ns, static_cast<uint64_t>(stats.frames)),
                  draw_avg, view_p95, static_cast<unsigned long long>(view_pictures), present_avg, present_p95,
                  stats.presents.size(), static_cast<double>(stats.presents.size()) / seconds,
                  average_ms(stats.sleeping_ns, static_cast<uint64_t>(stats.passes)),
                  stats.frames ? static_cast<double>(stats.passes) / stats.frames : 0.0);
    // Ends with its own newline unless it was cut, so the caller can print it as it is.
    out.line = text;
    return out;
}
