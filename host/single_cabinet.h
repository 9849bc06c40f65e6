#pragma once
// The single-cabinet loop: runs the machine's frames at the board's own rate,
// steered by the queued sound, pushes each frame's samples to the audio
// stream, and keeps the window alive until the player quits.
#include <SDL3/SDL_audio.h>
#include <SDL3/SDL_render.h>

#include <string>

class game_host;
class game_menu;
class model1;
struct app_settings;
struct presentation;
struct renderer_3d_context;

struct cabinet_loop {
    model1& machine;
    game_host& game;
    SDL_Renderer* renderer;
    SDL_AudioStream* audio;  // null: no sound
    bool hidden;
    long quit_after;         // passes; negative = never
    long shot_at = -1;       // the pass whose window is read back; negative = none
    presentation* screen = nullptr;  // null: nothing is drawn (the window stays black)
    app_settings* settings = nullptr;
    renderer_3d_context* r3d = nullptr;
    std::string data;        // the data folder (screenshots)
    game_menu* menu = nullptr;  // the overlay's notices and toasts; null or not ready: none
    bool* settings_changed = nullptr;  // set when a setting the player keeps changed (full screen)
};

// Runs passes until the player quits or `quit_after` passes are done; false
// when the picture could not be drawn.
bool run_single_cabinet(const cabinet_loop& loop);
