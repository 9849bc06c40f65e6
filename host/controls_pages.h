#pragma once
// The single cabinet's controls pages: "Controls" with a row per player,
// each player's page (the controller choice, a reset to the game's
// defaults) and the player's keyboard, pad-button and analog-axis pages,
// whose rows capture the next key, button or axis. Every change writes the
// player's bindings in the settings at once and marks them changed
// (settings.ini is written when the menu closes); the host's input code
// reads them from there.
#include "menu/menu_item.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>

#include <array>
#include <functional>
#include <string>

class game_menu;
struct app_settings;
struct control_profile;
namespace game {
struct io_profile;
}

// What the pages reach of the host: its long-lived state, never copies.
struct controls_pages_host {
    app_settings* settings = nullptr;
    bool* settings_changed = nullptr;
    game_menu* menu = nullptr;
    const control_profile* profile = nullptr;
    const game::io_profile* io = nullptr;          // the analog channels' names, players and default axes
    std::array<SDL_Gamepad*, 2>* player_gamepads = nullptr;  // the players' opened pads
    bool* pads_swapped = nullptr;
    // Opens the players' pads again by their choices; true when a player's
    // pad changed. Empty: no gamepads.
    std::function<bool()> refresh_gamepads;
    // Both players' pad edge state back at rest.
    std::function<void()> reset_gamepad_state;
};

menu_page build_controls_page(controls_pages_host& host);
menu_page build_player_controls_page(controls_pages_host& host, int player);

// The Pad row's value: "None", "Any pad: <name>", the chosen pad's name...
std::string pad_choice_label(const controls_pages_host& host, int player);
// Steps the player's choice through "auto", each connected pad and "none".
void change_pad_choice(controls_pages_host& host, int player, int step);
// Players 1 and 2 exchange controllers.
void swap_pads(controls_pages_host& host);
// The game's default keys, buttons, axes and controller choice for the player.
void reset_player_controls(controls_pages_host& host, int player);

// What a pad-button capture makes of an event: a button, or a trigger pulled
// past half (as its button code), to bind; Delete or Backspace to clear; View
// on an action below Coin to back out, as that is how a player leaves the
// capture (Coin and Menu may take View); anything else is not the capture's.
struct pad_capture {
    enum { none, bind, clear, back_out } kind = none;
    int code = -1;
};
pad_capture capture_pad_button(const SDL_Event& event, int action);

// The binding pages: each builds its page and pushes it.
void build_keyboard_page(controls_pages_host& host, int player);
void build_pad_buttons_page(controls_pages_host& host, int player);
void build_analog_axes_page(controls_pages_host& host, int player);
