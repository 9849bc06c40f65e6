/*
 * Supplies constant profiles for one game and registers them when that game's id is asked for and
 * the registry has no entry for it. The registration is given pointers to the profiles, so these
 * sit at file level and last as long as the program.
 */
#include "host/game_stand_in.h"

#include "game/registry.h"
#include "game/video_profile.h"

namespace {

const game::profile vr_profile{
    .id = "vr",
    .title = "Virtua Racing",
    .romset = "vr",
    .code_map = "games/vr/vr_map.txt",
    // Printed when a folder holding maincpu.bin lacks another required image.
    .regions_hint = "a folder of extracted images needs maincpu.bin, copro_tables.bin, polygons.bin, sndcpu.bin, "
                    "pcm1.bin and pcm2.bin; without its maincpu.bin the game comes from vr.zip and model1io.zip "
                    "in the ROM folder, --roms FOLDER",
    .boot_word = 0x17F0,
    .mode_byte = 0x503002,
    .mode_value = 18,
    .speed_factor = 4.5,
    .spare_flag_1 = 0,
    .spare_flag_2 = 1,
};

game::io_profile make_vr_io_profile() {
    game::io_profile io;
    // The place in the list is the input's index, so the empty names have to stay: Shift Down is
    // at 12 and Shift Up at 13.
    io.input_names = {"Coin 1", "Coin 2", "Test", "Service", "Start", "VR1 (Red)", "VR2 (Blue)", "VR3 (Yellow)",
                      "VR4 (Green)", "", "", "", "Shift Down", "Shift Up", "", ""};
    io.analog_names = {"Wheel", "Accelerator", "Brake"};
    io.analog_keys = {"VR_WHEEL", "VR_ACCEL", "VR_BRAKE"};
    io.analog_initial = {0x80, 0x30, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    io.analog_axis = {0, 5, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    io.analog_pedal = {0, 1, 1, 0, 0, 0, 0, 0};
    io.analog_on_window = false;
    return io;
}

const game::io_profile vr_io_profile = make_vr_io_profile();
game::video_profile vr_video;

} // namespace

void register_game_stand_in(game::id game_id) {
    if (game::find(game_id) || game_id != vr_profile.id) return;
    // Being static, it is built by the first call that gets this far and not again.
    static const game::registration stand_in{{&vr_profile, &vr_io_profile, &vr_video}};
}
