#pragma once
// What a run's kind and command line change in the settings read from
// "settings.ini", and the switches that make a benchmark run.
#include <string_view>

struct app_settings;
struct run_options;

// M1_VR_BENCHMARK: which of the machine's HUD-plan and clip switches the
// benchmark turns off.
struct benchmark_switch {
    bool on = false;
    bool hud = false;
    bool clip = false;
};

// Reads the switch's value (null = unset) for the game; false after the
// switch's line when the value or the game is wrong (exit code 1).
bool read_benchmark_switch(const char* value, std::string_view game_id, benchmark_switch& out);

// The overrides after "settings.ini", in order: a benchmark's forced
// settings, a linked player's PC play style, --scale, --aspect,
// --fullscreen/--window, --arcade, an input replay's arcade 4:3 at 1x and 30
// pictures a second.
void apply_run_overrides(app_settings& settings, const run_options& options, bool benchmark, bool link_player);

// The run's play style: PC unless arcade mode is in force or the credits
// preview plays.
bool pc_style_for(const app_settings& settings, const run_options& options);

// M1_3D (null = unset): "cpu" 0, "gpu" 1, anything else 2 (Auto).
int renderer_3d_switch(const char* value, int from_settings);
