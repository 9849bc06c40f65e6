#pragma once
// Whether a run that ended may write its saves, and its exit code.
struct run_end_facts {
    bool link_failed = false;       // the two-process link failed
    bool loop_failed = false;       // a fatal error inside the loop (a picture that couldn't be drawn)
    bool benchmark = false;
    bool input_replay = false;
    bool timed = false;             // M1_QUIT_AFTER 0 or more
    bool save_asked = false;        // M1_SAVE
    bool recording_failed = false;  // a video recording that couldn't be finished
};

struct run_end {
    bool save = false;
    int exit_code = 0;
};

// A failed link or loop saves nothing and ends with 1; benchmarks, input
// replays and timed runs without M1_SAVE save nothing and end with 0; every
// other run saves, and a failed recording then makes the exit code 1.
constexpr run_end saving_rule(const run_end_facts& f) {
    if (f.link_failed || f.loop_failed) return {false, 1};
    if (f.benchmark || f.input_replay || (f.timed && !f.save_asked)) return {false, 0};
    return {true, f.recording_failed ? 1 : 0};
}
