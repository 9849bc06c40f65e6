#include "host/command_line.h"

#include "startup/folders.h"

#include <cstdio>
#include <string_view>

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
