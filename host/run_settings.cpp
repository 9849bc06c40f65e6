/*
 * Layers a run's switches and command line over the stored settings; the last write to a field
 * wins. Forced benchmark values come first, so options can still change them, while replay values
 * come last and override the options. pc_style_for reads the result and so belongs after
 * apply_run_overrides.
 */
#include "host/run_settings.h"

#include "host/command_line.h"
#include "startup/settings.h"

#include <algorithm>
#include <cstdio>
#include <string>

bool read_benchmark_switch(const char* value, std::string_view game_id, benchmark_switch& out) {
    // An unset switch succeeds and leaves `out` as the caller made it.
    if (!value) return true;
    const std::string_view v = value;
    if (game_id != "vr" || (v != "baseline" && v != "hud" && v != "clip" && v != "both")) {
        std::fprintf(stderr, "M1_VR_BENCHMARK requires VR and baseline, hud, clip, or both\n");
        return false;
    }
    out = {true, v == "hud" || v == "both", v == "clip" || v == "both"};
    std::fprintf(stderr, "Mac VR benchmark: %s\n", value);
    return true;
}

void apply_run_overrides(app_settings& s, const run_options& o, bool benchmark, bool link_player) {
    if (benchmark) {
        s.arcade_mode = true;
        s.antialiasing = 1;
        s.scale = 1;
        s.fps = 120;
        s.renderer_3d = 1;
    }
    if (link_player) s.arcade_mode = false;
    // Zero means not given; 9 becomes 6 and -2 becomes 1.
    if (o.scale != 0) s.scale = std::clamp(o.scale, 1, 6);
    // Negative means not given, here and for fullscreen.
    if (o.picture_shape >= 0) s.picture_shape = o.picture_shape;
    if (o.fullscreen >= 0) s.fullscreen = o.fullscreen == 1;
    if (o.arcade) s.arcade_mode = true;
    // An input replay boots cold as the arcade did, at the size it was
    // recorded at; none of this reaches "settings.ini".
    if (!o.replay_file.empty() && !o.preview_credits) {
        s.arcade_mode = true;
        s.scale = 1;
        s.picture_shape = 1;
        s.antialiasing = 1;
        s.fps = 30;
    }
}

bool pc_style_for(const app_settings& s, const run_options& o) { return !o.preview_credits && !s.arcade_mode; }

int renderer_3d_switch(const char* value, int from_settings) {
    if (!value) return from_settings;
    const std::string_view v = value;
    // Case matters: "GPU" gives 2.
    return v == "cpu" ? 0 : v == "gpu" ? 1 : 2;
}
