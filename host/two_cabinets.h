#pragma once
// Two-cabinet play as a whole: the session's set-up, its loop of passes and
// its shut-down, with the exit code the program ends with: 0 after a normal
// end whose saves succeeded, 1 when set-up, a pass or the final save
// failed, 2 for a game without local multiplayer.
#include "link/session.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What a session starts from.
struct two_cabinet_start {
    model1::regions regions;  // the master copy of every cabinet's ROM images
    std::string data_folder;
    std::string assets_folder;
    int render_scale = 0;    // 0 keeps cabinet 1's setting
    int picture_shape = -1;  // -1 keeps cabinet 1's setting
    bool interpret = false;  // every cabinet on the V60 interpreter
    cabinet_layout layout = cabinet_layout::side_by_side;
    int fullscreen = -1;     // -1 the saved setting, 0 a window, 1 full screen
    // The process's game host, asked for the local multiplayer profile and
    // the LAN settings; null: the program's own.
    game_host* process_host = nullptr;
    // Makes each cabinet's game host; empty: the program's own.
    std::function<std::unique_ptr<game_host>()> make_host;
};

int run_two_cabinets(two_cabinet_start start);
int run_two_cabinets(model1::regions regions, const std::string& data_folder, const std::string& assets_folder,
                     int render_scale, int picture_shape, bool interpret, cabinet_layout layout, int fullscreen);

// What the loop keeps between passes besides the session.
struct session_loop {
    double fixed_dt = 0;           // M1_STEP_HZ: seconds each pass counts; 0 = the clock's
    uint64_t next_autosave_ns = 0;
    uint64_t next_pad_scan_ms = 0;
    bool pictures_skipped = false; // this pass made no pictures
    bool sdl_started = false;      // set-up came as far as starting SDL
};

// Set-up, in order: the profile, the fingerprint, the switches, the code
// map, cabinet 1 and its boot, SDL, the sound, the window and renderer, the
// compositor and 3D choices, the local link, the players, their gamepads,
// the menu, the pacing, the save writer and the game thread. -1 when the
// loop may start, else the exit code (shut-down still to run).
int set_up_two_cabinets(session_state& s, two_cabinet_start& start, session_loop& loop);

// After a normal end (`normal`): the summary line, and the saves unless a
// timed run didn't ask for them (a failed save makes the code 1). Then,
// after every end: the frame in flight, the worker, the save writer, the
// menu, the gamepads, the sound, the cabinets, SDL, the code map and the
// LAN. Returns the exit code (`code` after a failed end).
int shut_down_two_cabinets(session_state& s, const session_loop& loop, int code, bool normal);

enum class pass_end { go_on, normal, failed };

// One pass of the loop: the quit check, the events (quit and window close),
// the sound watchdog, the pacing and the frames, the pictures and the game
// thread's frame, the autosave and the wait for the next pass.
pass_end session_pass(session_state& s, session_loop& loop);

// The pass's sound check and pacing step: the watchdog (a reopened stream,
// or a sleep of the computer, starts the pacing over and runs no frame for
// the gap), then the credit for this pass. `wake_ns` is the sleep-inclusive
// clock, `now_ns` SDL's.
void session_pacing(session_state& s, const session_loop& loop, uint64_t wake_ns, uint64_t now_ns);
