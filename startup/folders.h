#pragma once
// Where a run keeps its files: the data folder (settings, log, saves, the
// default ROM folder "roms"), the keep folder (a per-user folder whose "roms"
// mirrors the game's sets), the ROM folder, the extracted-images folder and
// the assets folder; and whether the run is portable (everything beside the
// application). The program entry runs the steps below in order.
#include "startup/control_profile.h"
#include "startup/system_folders.h"

#include <optional>
#include <string>
#include <string_view>

// The environment switches start-up reads, taken once.
struct startup_switches {
    std::optional<std::string> data;  // M1_DATA (an empty value counts as unset)
    std::optional<std::string> keep;  // M1_KEEP
    std::string roms;                 // M1_ROMS, empty = unset
    bool hidden = false;              // M1_HIDDEN
    static startup_switches from_environment();
};

struct startup_folders {
    std::string base;                 // SDL's base path, "" when none
    std::string app;                  // application folder
    const char* portable = nullptr;   // label of the portable marker found, null = not portable
    std::string pref_name;            // per-user folder name
    std::string pref;                 // per-user folder, "" when none or portable
    std::string data;
    std::string keep;                 // "" = no keep folder
    std::string roms;                 // "" = the data folder's "roms"
};

// The folder that holds the application: the base path, or for a macOS bundle
// (base ending in ".app/Contents/Resources/") the folder that holds the bundle.
std::string app_folder(const std::string& base_path);

// Label of the first portable marker beside the application, else in the
// folder above it; null when there is none.
const char* find_portable_marker(const std::string& app, system_folders& sys);

// The per-user folder's name: the game's title followed by " Mirvex".
std::string pref_folder_name(std::string_view title);

// Cleans up a ROM folder text the user typed: trailing blanks, one pair of
// enclosing quotes, a leading "~"; relative paths are taken below `base`
// (the current folder when empty). The result is absolute and lexically
// normal, without a trailing separator; an empty text stays empty.
std::string expand_rom_folder(std::string folder, const std::string& base);

// The first of base + "assets", base + "../../assets", base +
// "../../../assets" and "assets" that holds "ui/menu.rml"; "assets" when none
// does.
std::string assets_folder(const std::string& base_path);

// Drops trailing separators of a data folder, keeping a lone root and the
// separator after a drive's ":".
std::string trim_data_folder(std::string data);

// Step 1: "build/<game id>", or the base folder's "data" when it holds
// "maincpu.bin".
std::string default_extracted_folder(const std::string& base_path, std::string_view game_id);

// Step 2, a bare argument: replaces the extracted-images folder when it names
// a folder; otherwise prints the message and returns exit code 2 (0 = go on).
int take_bare_argument(const std::string& argument, std::string& extracted);

// Steps 4-7: portable check, keep folder and data folder.
startup_folders settle_folders(system_folders& sys, const startup_switches& sw, std::string_view title);

// Step 8: when standard error isn't a terminal, it goes to the data folder's
// "log.txt" ("link-<player>.log" for a linked player), unbuffered. Returns
// whether it was redirected; the standard error it replaced is kept for
// m1::tell_terminal.
bool redirect_log(const std::string& data, int link_player);

// Step 9: the run's first log lines.
void log_first_lines(const startup_folders& f);

// Step 10: the ROM folder from --roms, M1_ROMS or the settings file's
// "roms_folder", in that order, with its log line.
void choose_rom_folder(startup_folders& f, const std::string& roms_option, const startup_switches& sw,
                       const control_profile& controls);

// Step 12, a linked player's own data folder below the data folder. False
// (after the message) when it can't be made; the program then ends with 1.
bool enter_link_data_folder(std::string& data, int link_player);
