#include "host/command_line.h"

#include "startup/folders.h"

#include <cstdio>
#include <string_view>

const char* const usage_text =
    "usage: virtua-racing [options] [folder]\n"
    "Plays Virtua Racing from your own ROM set (vr.zip with model1io.zip beside it).\n"
    "\n"
    "  --roms FOLDER            the folder holding the ROM set (also --roms=FOLDER)\n"
    "  --interp                 run the game's program on the interpreter, not recompiled\n"
    "  --recompiler-map FILE    the recompiler's code map instead of the game's own\n"
    "  --help                   this text\n"
    "  folder                   a folder of extracted ROM images (maincpu.bin, ...)\n"
    "\n"
    "Settings, saves, screenshots and log.txt are kept in the data folder\n"
    "(~/.local/share/Virtua Racing Mirvex, or M1_DATA).\n";

int read_command_line(int argc, const char* const* argv, run_options& options) {
    constexpr std::string_view roms_joined = "--roms=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--roms" && has_value) {
            options.roms = argv[++i];
        } else if (arg == "--interp") {
            options.interpreted = true;
        } else if (arg == "--recompiler-map" && has_value) {
            options.code_map = argv[++i];
        } else if (arg == "--help") {
            options.help = true;
            return 0;
        } else if (arg.starts_with(roms_joined)) {
            options.roms = arg.substr(roms_joined.size());
        } else if (arg.starts_with("-psn_")) {
            // macOS hands a process serial number to programs started from the Finder.
        } else if (arg.starts_with("--")) {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        } else if (int code = take_bare_argument(std::string(arg), options.image_folder)) {
            return code;
        }
    }
    return 0;
}
