#pragma once
// What every part of the program shares: the one game host, the game's
// names, and the message boxes start-up failures use (only logged in a
// hidden run, which never shows a dialog).
#include "game/game_types.h"
#include "game/vr/game_host.h"

#include <SDL3/SDL_messagebox.h>

#include <string>

game_host& game_host_instance();

// True in PC play style (no boot screen, free play); false in arcade play
// with coins. Set at start-up.
extern bool pc_play_style;
game::id current_game_id();

// The game profile's title: every message box's title.
const char* game_display_title();
// The window's title.
const char* window_title();
// The program's name for the player (the menu footer): the window title for
// Virtua Racing, else the per-user folder's name.
std::string app_display_name();

// Whether M1_HIDDEN is set (read once).
bool hidden_run();

// The box a hidden run can't show goes to the log and, when the log is a
// file, to the terminal the program started from, so that an unattended
// script learns why the run stopped.
void show_message_box(SDL_MessageBoxFlags flags, const char* title, const std::string& text);
// The text, a colon, a blank and SDL's error, on the log and in an error box.
// The caller decides the exit code.
void show_fatal_message(const std::string& text);

// The box's text when the V60 stopped on an instruction it can't run: the
// CPU's message, then what that means for the player's set.
std::string cpu_stop_text(const std::string& message);
