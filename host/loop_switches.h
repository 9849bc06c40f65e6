#pragma once
// The environment switches of the single-cabinet loop, read once at start:
// timed runs, the pass trace, simulated events at given passes, and the
// pacing and worker switches that tests and diagnostics use.
#include <optional>
#include <string>
#include <vector>

// One item of M1_EVENTS_AT: at the pass whose passes-completed count is
// `pass`, act as `word` says ("sleep", "gulp", "stall", "unstall", "reset",
// "targets", else a key name).
struct timed_event {
    long pass = 0;
    std::string word;
};

// Items of a comma-separated "pass:word" list; items that do not scan are
// skipped.
std::vector<timed_event> parse_timed_events(const char* text);

// A rate switch (M1_STEP_HZ, M1_HZ) as a positive finite number; anything
// else is ignored with a log line naming the switch (a zero, negative or
// not-a-number rate would make an endless or undefined frame clock).
std::optional<double> read_rate_switch(const char* name, const char* text);

struct loop_switches {
    bool hidden = false;          // M1_HIDDEN
    long quit_after = -1;         // M1_QUIT_AFTER: passes; negative = never
    long shot_at = -1;            // M1_SHOT_AT: the pass whose window is read back; negative = none
    std::string trace_path;       // M1_TRACE: one timing line per pass; empty = none
    std::vector<timed_event> events_at;  // M1_EVENTS_AT
    double step_hz = 0;           // M1_STEP_HZ: a fixed pass time; 0 = real time
    double hidden_hz = 120;       // M1_HZ: passes a second of a hidden run
    bool no_game_thread = false;  // M1_NO_GAME_THREAD: every frame on the main thread
    bool no_early_frame = false;  // M1_NO_EARLY_FRAME: no frame starts during composition
    bool no_even_pace = false;    // M1_NO_EVEN_PACE: no locking to the display's refresh

    static loop_switches from_environment();
};
