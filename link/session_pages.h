#pragma once
// The settings pages of two-cabinet play that aren't Display: Sound (one
// set of volumes for every player cabinet), Controls with each player's
// controller, keyboard, pad-button and analog-axis pages, and Game (the
// play style, shared and per-player rows, locked while in a LAN room).
//
// The session keeps every possible player's controls in `players`, playing
// or not; a change is made there and copied into the player's cabinet by
// sync_player_controls, so a player who joins later brings their own.
// Pages read the session at call time and are rebuilt each time they open.
#include "link/session.h"
#include "menu/menu_item.h"

#include <string>

// The row that leaves a page of the session menu.
menu_item session_back_item(session_state& s);

// Copies the player's controls into their cabinet when the player plays,
// then opens the controllers again by every player's choice and rebuilds
// the open menu.
void sync_player_controls(session_state& s, int player);

// The number of players the game allows (the rows of Controls).
int session_most_players(const session_state& s);

menu_page build_session_sound_page(session_state& s);
menu_page build_session_player_sound_page(session_state& s, int player);

menu_page build_session_controls_page(session_state& s);
menu_page build_session_player_controls_page(session_state& s, int player);
std::string session_controller_label(const session_state& s, int player);
// Steps the player's choice through "auto", each connected controller (each
// GUID once) and "none".
void change_session_controller(session_state& s, int player, int step);
void swap_session_controllers(session_state& s);
void reset_session_player_controls(session_state& s, int player);

menu_page build_session_keyboard_page(session_state& s, int player);
menu_page build_session_pad_buttons_page(session_state& s, int player);
menu_page build_session_analog_axes_page(session_state& s, int player);

// What a capture of the binding pages does with one event: true when the
// capture is done.
bool session_take_key(session_state& s, int player, int action, const SDL_Event& event);
bool session_take_pad_button(session_state& s, int player, int action, const SDL_Event& event);
bool session_take_axis(session_state& s, int player, int channel, const SDL_Event& event);

menu_page build_session_game_page(session_state& s);
menu_page build_session_player_game_page(session_state& s, int player);
menu_page build_session_player_options_page(session_state& s, int player);
// The play style flips for every cabinet; the menu closes and the session
// resets them all together.
void change_session_play_style(session_state& s);
