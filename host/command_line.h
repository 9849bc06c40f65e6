#pragma once
// The program's command line. Options are read once, before anything else
// touches a folder or a file; every error prints one line on standard error
// and the run ends with exit code 2.
#include <cstdint>
#include <string>
#include <string_view>

struct run_options {
    std::string roms;             // --roms; empty = not given
    int scale = 0;                // --scale; 0 = the settings' (applied clamped to 1..6)
    int picture_shape = -1;       // --aspect: 0 auto .. 5 32:9; -1 = the settings'
    int fullscreen = -1;          // --fullscreen 1, --window 0, -1 = the settings'
    bool interpreted = false;     // --interp: the V60 program runs on the interpreter only
    bool arcade = false;          // --arcade
    std::string code_map;         // --recompiler-map; empty = the game's own in the assets folder
    std::string replay_file;      // --replay-inputs (or --preview-credits)
    std::string record_file;      // --record-inputs
    int64_t replay_until = -1;    // --replay-until
    bool preview_credits = false; // --preview-credits
    bool two_cabinets = false;    // --local-multiplayer, --split-screen
    int split_layout = 1;         // --split-layout: 1 side by side, 2 top and bottom
    bool split_layout_given = false;
    int link_player = 0;          // --link-player 1 or 2; 0 = not linked
    int link_port = 19792;        // --link-port
    bool link_port_given = false;
    std::string image_folder;     // folder of extracted images, replaced by a bare folder argument
    bool help = false;            // --help: print the usage and end the run with 0
};

// What --help prints on standard output: the command line and the options.
extern const char* const usage_text;

// Scans the arguments after the program name into `options` (whose
// image_folder holds the default beforehand). Returns 0 to go on, else the
// exit code after the message. --help ends the scan at once.
int read_command_line(int argc, const char* const* argv, run_options& options);

// What the checks after the scan need to know of the run.
struct option_facts {
    std::string_view game_id;
    bool two_cabinets_supported = false;  // the game host offers local multiplayer
    bool script = false;                  // M1_SCRIPT is set
};

enum class cabinet_choice { one, two_asked, two_automatic };

// Whether the run plays two cabinets: asked for by option, chosen because
// the game offers it and nothing in force excludes it, or one cabinet.
// Nothing is printed; a refused request is checked by check_options.
cabinet_choice choose_cabinets(const run_options& o, const option_facts& facts);

// The combination checks, in order, after the scan; prints the first
// failure's line and returns its exit code (2), else 0.
int check_options(const run_options& o, const option_facts& facts,
                  bool (*path_exists)(const std::string& path));
