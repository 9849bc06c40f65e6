#pragma once
// The program's command line. Options are read once, before anything else
// touches a folder or a file; every error prints one line on standard error
// and the run ends with exit code 2.
#include <string>

struct run_options {
    std::string roms;          // --roms; empty = not given
    std::string image_folder;  // folder of extracted images, replaced by a bare folder argument
    bool interpreted = false;  // --interp: the V60 program runs on the interpreter only
    std::string code_map;      // --recompiler-map; empty = the game's own in the assets folder
    bool help = false;         // --help: print the usage and end the run with 0
};

// What --help prints on standard output: the command line and the options.
extern const char* const usage_text;

// Scans the arguments after the program name into `options` (whose
// image_folder holds the default beforehand). Returns 0 to go on, else the
// exit code after the message. --help ends the scan at once.
int read_command_line(int argc, const char* const* argv, run_options& options);
