// Stands in for the program entry's start-up: reads the same options and
// switches and runs the folder and ROM steps in the program's order, so tests
// can watch a whole run from outside (exit code, log file, folders made).
#include "game/vr/game_host.h"
#include "startup/folders.h"
#include "startup/rom_choice.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    const startup_switches sw = startup_switches::from_environment();
    const auto host = make_game_host();
    const romset::definition& set = host->romset();
    auto sys = make_sdl_system_folders();
    // This is the starting value. A bare argument below may replace it.
    std::string extracted = default_extracted_folder(sys->base_path(), set.name);
    std::string roms_option;
    int link_player = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option without a value, such as a final "--roms", falls through all branches and is
        // ignored, as are unknown switches.
        if (arg == "--roms" && i + 1 < argc) {
            roms_option = argv[++i];
        } else if (arg == "--link-player" && i + 1 < argc) {
            link_player = std::atoi(argv[++i]);
        } else if (!arg.starts_with("--")) {
            if (int code = take_bare_argument(arg, extracted)) return code;
        }
    }
    rom_regions regions;
    std::error_code ec;
    std::string data;
    // Extracted images win: folders are not settled, the log is not redirected and no set is
    // chosen. An error while looking counts as not found.
    if (std::filesystem::exists(extracted + "/maincpu.bin", ec)) {
        load_roms_from_files(regions, extracted, set.name);
        data = extracted;
    } else {
        // The order matters: the log goes into the data folder settled here, and the ROM folder
        // must be chosen before the set is looked for in it.
        startup_folders f = settle_folders(*sys, sw, set.title);
        redirect_log(f.data, link_player);
        log_first_lines(f);
        choose_rom_folder(f, roms_option, sw, host->controls());
        auto dialogs = make_sdl_rom_choice_dialogs();
        // The keep folder is passed as empty when it is the data folder itself.
        const game_set_choice choice = choose_game_set(set, f.data, f.keep == f.data ? "" : f.keep, f.roms, regions,
                                                       *dialogs, sw.hidden);
        if (choice != game_set_choice::loaded) return exit_code_without_set(choice, sw.hidden);
        data = f.data;
        std::printf("keep=%s\nroms=%s\n", f.keep.c_str(), f.roms.c_str());
    }
    // Player 0, also the result of atoi for text without a number, means no link and skips this
    // step.
    if (link_player && !enter_link_data_folder(data, link_player)) return 1;
    std::printf("data=%s\n", data.c_str());
    for (int i = 0; i < rom_regions::count; ++i)
        std::printf("%s=%zu\n", std::string(rom_regions::names[i]).c_str(), regions.images[i].size());
    return 0;
}
