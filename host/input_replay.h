#pragma once
// The input replay runner: a recording replayed at full speed up to a
// hand-over point, its RAM hash verified, then the controls given to the
// player; and the recording made in play after the hand-over.
#include "host/input_recording.h"

#include <SDL3/SDL_video.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class model1;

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
    std::string replaying = "SWA";  // ... and while replaying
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

// --replay-inputs at start-up: the recording at `path` read for the game and
// cut to the first `until` frames (-1: all). 0, or exit code 2 after its line.
int load_input_replay(const std::string& path, std::string_view game_id, int64_t until, input_recording& out);

// Replays the recording at full speed with no pictures and no sound, checks
// the RAM hash, and hands over paused. False when cancelled or failed.
bool run_input_replay(input_replay_runner& runner);
