#pragma once
// The frame timings of two-cabinet play (F9, the frame-timings setting or
// M1_PERF): samples of where a session's time goes, summed up every 120
// frames as the windows' titles and one "two cabinets perf:" line.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int stats_views = 5;  // four players and the Live Monitor
// An emulation time above one frame period counts as slow, and a frame
// interval above one and a half periods as a late frame.
inline constexpr uint64_t slow_emulation_ns = 17384000;
inline constexpr uint64_t slow_interval_ns = 26076000;

// What the session measures while frame timings are on; every sample is u64
// nanoseconds of SDL's clock.
struct frame_stats {
    uint64_t start_ns = 0;
    int passes = 0;
    int frames = 0;          // counted by the mixing step
    int slow_intervals = 0;  // frame intervals above slow_interval_ns
    int slow_frames = 0;     // emulation times above slow_emulation_ns
    uint64_t emulation_ns = 0, mixing_ns = 0, sleeping_ns = 0, presenting_ns = 0;
    std::array<uint64_t, stats_views> view_ns{};
    std::array<uint64_t, stats_views> view_count{};
    // Time between the starts of consecutive session frames (main thread or
    // game thread), emulation times, present times.
    std::vector<uint64_t> intervals, emulation, presents;
    std::array<std::vector<uint64_t>, stats_views> views;  // picture-making times per view
};

// Every count, total and sample cleared and the clock restarted at `now_ns`,
// when the timings are on (off, they stay as they were).
void reset_frame_stats(frame_stats& stats, bool frame_timings, uint64_t now_ns);
// The samples' storage given back (the session's end).
void free_frame_stats(frame_stats& stats);

// The samples' p-quantile in milliseconds: the vector is sorted in place and
// element ceil(n * p) - 1 read, kept within the vector (so any p at or near
// 0 reads the smallest); 0 for no samples.
double frame_time_percentile(std::vector<uint64_t>& samples, double p);

// The recorders the loop calls with timings on.
void record_frame_interval(frame_stats& stats, uint64_t ns);
void record_emulation(frame_stats& stats, uint64_t ns);
void record_mixing(frame_stats& stats, uint64_t ns);  // one mixed frame
void record_view_picture(frame_stats& stats, int view, uint64_t ns);
void record_present(frame_stats& stats, uint64_t ns);
void record_sleep(frame_stats& stats, uint64_t ns);

// The summary of the frames since the last reset, due once more than 119
// frames are counted.
struct frame_stats_summary {
    std::string title;  // "<game title> | 57.5 FPS | CPU ..."
    std::string line;   // "two cabinets perf: ...", with its newline
};
bool frame_stats_due(const frame_stats& stats);
// Sorts the samples (the percentiles); `now_ns` ends the measured time.
frame_stats_summary summarise_frame_stats(frame_stats& stats, const std::string& window_title, int player_count,
                                          uint64_t now_ns);
