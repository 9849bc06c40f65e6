// Writes the end-to-end test game's extracted images into the folder named on
// the command line (made when missing): run the program on that folder to
// see the game; it shows the input bytes and the analog channels it reads.
// With --moving its square moves every other frame, so that blended
// pictures have something to blend. With --vr-scenery it also plays Virtua
// Racing's part for the extended draw distance: a magenta square at the top
// left shows while the draw distance is "extended" and goes with "arcade"
// (settings.ini's draw_distance). With --vr-race it walks through a race
// every hundred passes of its loop, which the program records for a replay.
// With --attract it stays in attract mode, where players can join at any
// time. The game counts its runs in the first word of its NVRAM, so the
// folder's nvram.sav shows that the saves came back; byte 0x10 of nvram.sav
// (0 to 7) picks the backdrop's colour, so each player's folder can have
// its own.
#include "tests/support/end_to_end_game.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

int main(int argc, char** argv) {
    bool moving = false, vr_scenery = false, vr_race = false, attract = false, usage = argc < 2;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--moving") == 0) moving = true;
        else if (std::strcmp(argv[i], "--vr-scenery") == 0) vr_scenery = true;
        else if (std::strcmp(argv[i], "--vr-race") == 0) vr_race = true;
        else if (std::strcmp(argv[i], "--attract") == 0) attract = true;
        else usage = true;
    }
    if (usage) {
        std::fprintf(stderr, "usage: write_test_game FOLDER [--moving] [--vr-scenery] [--vr-race] [--attract]\n");
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    test_support::end_to_end_options options;
    options.show_inputs = true;
    options.square_shift = moving ? 4.0f : 0.0f;
    options.boot.count_at = 30;
    options.vr_scenery = vr_scenery;
    options.vr_race = vr_race;
    options.hold_attract = attract;
    options.nvram_backdrop = true;
    test_support::build_end_to_end_game_with(options).write_images(argv[1]);
    return 0;
}
