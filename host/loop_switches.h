#pragma once
// The environment switches of the single-cabinet loop, read once at start:
// timed runs, the pass trace, simulated events at given passes, and the
// pacing and worker switches that tests and diagnostics use.
#include <cstddef>
#include <cstdint>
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
// skipped, and a word past 31 characters is cut there.
std::vector<timed_event> parse_timed_events(const char* text);
// The same list read strictly, for a timeline that must play as written:
// nothing when any item lacks its number, its colon or its word, or has a
// word past 31 characters (which a cut would turn into a wrong key and a
// stray entry). An empty or missing text is an empty timeline.
std::optional<std::vector<timed_event>> parse_timeline(const char* text);

// A rate switch (M1_STEP_HZ, M1_HZ) as a positive finite number; anything
// else is ignored with a log line naming the switch (a zero, negative or
// not-a-number rate would make an endless or undefined frame clock).
std::optional<double> read_rate_switch(const char* name, const char* text);

// M1_MENU_KEYS: the comma-separated key names, in order (empty names kept,
// so that positions stay as written; they press nothing).
std::vector<std::string> split_menu_keys(const char* text);
// The key of a menu-keys name: "esc", "up", "down", "left", "right" and
// "enter" by their own scancodes, else SDL's name; 0 (nothing) for a name
// SDL doesn't know.
int menu_key_scancode(const std::string& name);
// The index of the key pressed at the start of the pass with `completed`
// passes before it (one every 6 passes from pass 30 on), or -1.
long menu_key_due(uint64_t completed, std::size_t keys);

// M1_TEST_LOAD "ms:s": a busy wait of ms per machine frame (times scale² / 9)
// during the first s seconds, which makes this computer look slower.
struct test_load {
    double ms = 0;
    double seconds = 0;
    bool on() const { return ms > 0 && seconds > 0; }
};
// Both numbers must be finite and not negative (a negative or endless wait
// would never end or never start); anything else is ignored with a line.
test_load read_test_load(const char* text);
// Nanoseconds the pass busy-waits: frames x ms x 1e6 x scale² / 9 while the
// first pass began less than the load's seconds ago, else 0.
int64_t test_load_ns(const test_load& load, int frames, int scale, int64_t since_first_pass_ns);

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
    std::vector<std::string> menu_keys;  // M1_MENU_KEYS
    test_load load;               // M1_TEST_LOAD
    bool perf = false;            // M1_PERF: the frame timings whatever the setting says
    std::string capture;          // M1_CAPTURE: the folder of the script's captured pictures; empty = none
    bool read_fps = false;        // M1_READ_FPS: each frame-rate update read back from the drawn overlay into the log

    static loop_switches from_environment();
};
