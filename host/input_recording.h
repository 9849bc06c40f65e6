#pragma once
// Input recordings: a run's inputs from a cold boot, every machine frame's
// three button bytes, eight analog values and cheat bits, with the RAM hash
// after the last frame and the EEPROM image the run started from. Stored as
// "M1INPUT" text; replayed up to a hand-over point, verified, and then the
// player takes the controls.
#include "game/input_frame.h"

#include <SDL3/SDL_video.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

class model1;

inline constexpr std::size_t input_recording_max_frames = 1'000'000;

struct input_recording {
    std::vector<input_frame> frames;
    uint64_t ram_hash = 0;         // recording_ram_hash after the last frame
    std::vector<uint8_t> eeprom;   // empty or the 128-byte I/O board EEPROM image
};

// Reads an "M1INPUT" text for `game_id`; "" on success, the recording then
// moved into `out`; otherwise the message, and `out` untouched.
std::string read_input_replay(std::istream& in, std::string_view game_id, input_recording& out);
// The file at `path` through read_input_replay.
std::string open_input_replay(const std::string& path, std::string_view game_id, input_recording& out);

// Writes the recording as "M1INPUT" text (version 1, 2 or 3, the least that
// holds it). Everything is checked first and a recording the reader would
// refuse is not written; the text goes to `path` + ".tmp" and is renamed
// over `path`, so a failure keeps the last good file. "" on success.
std::string write_input_recording(const std::string& path, std::string_view game_id, const input_recording& rec);

// The recording made with --record-inputs: from the hand-over on, one frame
// per live machine frame; saved when the player pauses, resets or quits.
struct input_recording_session {
    std::string path;             // --record-inputs
    std::string game_id;
    input_recording recording;
    std::size_t replayed = 0;     // frames that came from the replay
    bool active = false;
};

// Stores the machine's RAM hash into the recording and writes it; logs the
// result with `label`. The recording stays active. Nothing when inactive.
void save_input_recording(input_recording_session& session, const model1& machine, const char* label);
// The frame step's part: the machine's inputs of the frame about to run are
// appended; a full recording is saved ("frame limit reached") and stops.
void record_input_frame(input_recording_session& session, const model1& machine);

// What the input replay runner needs besides the machine and the recording.
struct input_replay_runner {
    input_replay_runner(model1& m, input_recording& r) : machine(m), recording(r) {}
    model1& machine;
    input_recording& recording;     // already cut to --replay-until's frames
    bool until_given = false;       // --replay-until: the hash is not compared
    bool credits_preview = false;
    SDL_Window* window = nullptr;   // its title shows the progress; null: none
    std::string app_name;           // the window title's start after the hand-over
    // Polled on every 120th frame: true when the player cancelled (quit or
    // Escape); empty: SDL's events.
    std::function<bool()> cancelled{};
    // The error box (hidden runs only log it); empty: show_message_box.
    std::function<void(const std::string&)> error_box{};
    // After a verified replay: the credits preview's re-attach, the loop's
    // pad and sound state; empty: nothing.
    std::function<void()> hand_over{};
    input_recording_session* record = nullptr;  // --record-inputs; null: none
};

// Replays the recording at full speed with no pictures and no sound, checks
// the RAM hash, and hands over paused. False when cancelled or failed.
bool run_input_replay(input_replay_runner& runner);
