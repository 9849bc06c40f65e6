#pragma once
// Getting the game's ROM images before the machine is built: from a folder of
// extracted images, or from the game's zip set found in the ROM folder, the
// data folder's "roms" or the keep folder's "roms", or else picked once by the
// player in a file dialog and copied so later runs find it.
#include "startup/rom_regions.h"
#include "startup/romset.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Filled by the file dialog's callback, possibly on another thread: the paths
// and the failed flag are written before done, which is written last.
struct file_dialog_result {
    std::atomic<bool> done{false};
    bool failed = false;  // the dialog couldn't be shown
    std::vector<std::string> paths;
};

// The dialog callback: a null list means the dialog failed; an empty list
// that the player cancelled.
void collect_dialog_files(file_dialog_result& result, const char* const* paths);

// The message box and file dialog the ROM choice shows. SDL's in the program;
// tests script the player's answers.
class rom_choice_dialogs {
public:
    virtual ~rom_choice_dialogs() = default;
    // Brings up what the boxes need (SDL's video subsystem).
    virtual void prepare() = 0;
    // An information box; false when it can't be shown.
    virtual bool show_message(const std::string& title, const std::string& text) = 0;
    // The open-file dialog for one "Arcade ROM sets (zip)" file; returns once
    // the result is done.
    virtual void pick_zip(file_dialog_result& result) = 0;
};

std::unique_ptr<rom_choice_dialogs> make_sdl_rom_choice_dialogs();

enum class game_set_choice {
    loaded,   // the regions hold the game's set
    gave_up,  // the player cancelled, or there is no set and no way to ask
    failed,   // a message box couldn't be shown: start-up failed
};

// The exit code of a run that didn't get its set: 0 when the player gave up
// (1 in a hidden run), 1 when start-up failed.
int exit_code_without_set(game_set_choice choice, bool hidden);

// keep: "" when there is none; roms: "" when the player set no ROM folder.
game_set_choice choose_game_set(const romset::definition& def, const std::string& data, const std::string& keep,
                                const std::string& roms, rom_regions& regions, rom_choice_dialogs& dialogs,
                                bool hidden);

// The set's zip and then its I/O board archive, those that are regular files
// in `folder`.
std::vector<std::string> list_rom_archives(const romset::definition& def, const std::string& folder);

// Copies the archives just loaded from the default ROM folder into the kept
// sets folder (only when no ROM folder was given and the two differ).
void keep_rom_archives(const std::string& kept, const std::string& roms, const std::string& roms_given,
                       const romset::definition& def);

// Copies through target + ".tmp" renamed over the target, so a failed copy
// never leaves a half-written file; false with `error` set on failure.
bool copy_file_safely(const std::string& source, const std::string& target, std::string& error);
bool rename_into_place(const std::string& target, const std::string& temporary);

// Fills the regions from "<folder>/<region>.bin" files; a missing required
// image (or one that can't be read) ends the program with exit code 1.
void load_roms_from_files(rom_regions& regions, const std::string& folder, std::string_view game_id);

// A whole file of at most `limit` bytes; prints "missing %s (%s)" and ends the
// program with exit code 1 when it can't be opened, and ends it likewise with
// a message when it can't be read completely.
std::vector<uint8_t> read_whole_file(const std::string& path, std::string_view game_id,
                                     uint64_t limit = 64ull << 20);
