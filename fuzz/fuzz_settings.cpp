// "settings.ini" of any bytes, read over the defaults for Virtua Racing.
#include "fuzz/fuzz_target.h"
#include "game/vr/controls.h"
#include "startup/settings.h"

std::vector<fuzz::input> fuzz::seeds() {
    // The third text holds the awkward shapes: an indented key, spaces around a negative number, a
    // section header and a lone equals sign.
    const std::string texts[] = {
        "# a comment\nscale = 2\nvolume = 70\nfullscreen = 1\nfps = 120\n",
        "p1_key_steer_left = Left\np1_pad_accelerate = a\np2_axis_steer = left_x\nsteering_curve = 1\n",
        "lan_name = CAB-1\nroms_folder = /tmp/roms\n  music_volume=  -5 \n[section]\n=\n",
    };
    std::vector<input> seeds;
    for (const std::string& text : texts) seeds.emplace_back(text.begin(), text.end());
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::scratch_file("settings.ini");
    fuzz::write_file(path, data, size);
    // Made afresh for each input, so nothing one file sets reaches the next.
    app_settings settings;
    const control_profile& controls = game::vr::CONTROLS;
    // Both players' controls are filled before the read, which works over them.
    settings.players[0] = default_player_controls(controls, 0, {0, 5, 4, -1, -1, -1, -1, -1});
    settings.players[1] = default_player_controls(controls, 1, {0, 5, 4, -1, -1, -1, -1, -1});
    read_settings_file(settings, path, controls, nullptr);
    // The volatile store keeps the values read in use, so the compiler cannot drop them.
    volatile int sink = settings.scale + settings.volume;
    (void)sink;
    return 0;
}
