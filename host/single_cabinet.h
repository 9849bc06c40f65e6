#pragma once
// The single-cabinet loop: runs the machine's frames at the board's own rate,
// steered by the queued sound, makes a picture at the presentation moment
// when one is due, presents it, and lets the next machine frame run on the
// game worker while the picture is finished and presented.
#include "host/player_input.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_render.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace game {
class auto_play;
}
class game_host;
class game_menu;
struct cabinet_context;
class model1;
struct app_settings;
struct audio_output;
struct freecam_path;
struct input_recording_session;
struct input_script;
struct recording_state;
struct game_worker;
struct loop_switches;
struct presentation;
struct renderer_3d_context;
struct scene_change_tracker;

// What the cabinet's menu callbacks reach besides the menu itself (the
// service-menu row): made before the game host is attached, used by the loop.
struct cabinet_controls {
    bool paused = false;
    service_menu_driver service;
};

struct cabinet_loop {
    model1& machine;
    game_host& game;
    SDL_Renderer* renderer;
    audio_output& audio;
    game_worker& worker;
    const loop_switches& switches;
    presentation* screen = nullptr;  // null: nothing is drawn (the window stays black)
    app_settings* settings = nullptr;
    renderer_3d_context* r3d = nullptr;
    std::string data;        // the data folder (screenshots)
    game_menu* menu = nullptr;  // the overlay's notices and toasts; null or not ready: none
    bool* settings_changed = nullptr;  // set when a setting the player keeps changed (full screen)
    cabinet_context* cabinet = nullptr;    // race replays allowed, the input replay; null: neither
    cabinet_controls* controls = nullptr;  // null: the loop keeps its own
    int link_player = 0;                   // the two-process link's player, 0 for none
    // Boots the machine again (a reset, a play-style change), recompiling
    // first when asked; empty: the machine can't be reset.
    std::function<void(bool force_recompile)> reboot;
    // At the end of every pass, once no machine frame runs (the autosave);
    // empty: nothing.
    std::function<void()> end_of_pass{};
    // The scene-change tracker as the boot left it (held until the first
    // scene settles); null: a fresh one.
    const scene_change_tracker* boot_scene = nullptr;
    // A scripted run's driver (a benchmark): it gives every machine frame's
    // inputs, and the run ends at its second boundary; null: the players play.
    game::auto_play* driver = nullptr;
    // Unattended runs and recordings; null: none. The video and sound of
    // M1_RECORD, the input script of M1_SCRIPT (merged into the live
    // controls, its capture window for M1_CAPTURE), the free-camera path of
    // M1_TEST_FREECAM_PATH, and the --record-inputs recording.
    recording_state* record = nullptr;
    input_script* script = nullptr;
    freecam_path* path = nullptr;
    input_recording_session* input_record = nullptr;
    // An input replay handed over to the player (--replay-inputs): the first
    // live frame is logged, and settings changed in the menu stay out of
    // "settings.ini", as the replay's own arcade 4:3 at 1x would land there.
    bool input_replay = false;
    // The two-process link's failed flag, set by the link inside a frame;
    // the loop ends at the start of the pass that finds it set. Null: no link.
    const std::atomic<bool>* link_failed = nullptr;
};

// What the run did, for the end-of-run lines and the benchmarks.
struct cabinet_run {
    bool drawn = true;                // false: the picture or a notice could not be drawn (exit code 1)
    uint64_t frames = 0;              // machine frames run
    uint64_t passes = 0;
    uint64_t early_from_composition = 0;  // frames started on the worker during composition
    uint64_t early_before_present = 0;    // ... and just before present
    uint64_t pictures = 0;            // blended pictures made
};

// The extra full-screen keys: F with no Ctrl, Alt or GUI while no player's
// key binding uses it, and Alt+Return.
bool fullscreen_shortcut(const SDL_KeyboardEvent& key, const app_settings* settings);

// Runs passes until the player quits or `quit_after` passes are done.
cabinet_run run_single_cabinet(const cabinet_loop& loop);
