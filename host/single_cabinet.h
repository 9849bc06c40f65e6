#pragma once
// The single-cabinet loop: runs the machine's frames at the board's own rate,
// steered by the queued sound, makes a picture at the presentation moment
// when one is due, presents it, and lets the next machine frame run on the
// game worker while the picture is finished and presented.
#include <SDL3/SDL_render.h>

#include <cstdint>
#include <functional>
#include <string>

class game_host;
class game_menu;
class model1;
struct app_settings;
struct audio_output;
struct game_worker;
struct loop_switches;
struct presentation;
struct renderer_3d_context;
struct scene_change_tracker;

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
    // At the end of every pass, once no machine frame runs (the autosave);
    // empty: nothing.
    std::function<void()> end_of_pass{};
    // The scene-change tracker as the boot left it (held until the first
    // scene settles); null: a fresh one.
    const scene_change_tracker* boot_scene = nullptr;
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

// Runs passes until the player quits or `quit_after` passes are done.
cabinet_run run_single_cabinet(const cabinet_loop& loop);
