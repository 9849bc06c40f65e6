#pragma once
// The single-cabinet loop: runs the machine's frames at the board's own rate,
// steered by the queued sound, pushes each frame's samples to the audio
// stream, and keeps the window alive until the player quits.
#include <SDL3/SDL_audio.h>
#include <SDL3/SDL_render.h>

class game_host;
class model1;

struct cabinet_loop {
    model1& machine;
    game_host& game;
    SDL_Renderer* renderer;
    SDL_AudioStream* audio;  // null: no sound
    bool hidden;
    long quit_after;         // passes; negative = never
};

// Runs passes until the player quits or `quit_after` passes are done.
void run_single_cabinet(const cabinet_loop& loop);
