// Stands in for the program entry's start-up: reads the same options and
// switches and runs the folder steps in the program's order, so tests can
// watch a whole run from outside (exit code, log file, folders made).
#include "game/vr/controls.h"
#include "startup/folders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const startup_switches sw = startup_switches::from_environment();
    auto sys = make_sdl_system_folders();
    std::string extracted = default_extracted_folder(sys->base_path(), "vr");
    std::string roms_option;
    int link_player = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--roms" && i + 1 < argc) {
            roms_option = argv[++i];
        } else if (arg == "--link-player" && i + 1 < argc) {
            link_player = std::atoi(argv[++i]);
        } else if (!arg.starts_with("--")) {
            if (int code = take_bare_argument(arg, extracted)) return code;
        }
    }
    startup_folders f = settle_folders(*sys, sw, "Virtua Racing");
    redirect_log(f.data, link_player);
    log_first_lines(f);
    choose_rom_folder(f, roms_option, sw, game::vr::CONTROLS);
    std::printf("data=%s\nkeep=%s\nroms=%s\n", f.data.c_str(), f.keep.c_str(), f.roms.c_str());
    return 0;
}
